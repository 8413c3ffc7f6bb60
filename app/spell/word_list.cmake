# Builds the spell checker's embedded word list from a system word list:
# the lines made only of the lower-case letters a to z, 1 to 45 of them, each
# once, in byte order, one per line with a line feed after every word. The
# words go into a C++ source as one raw string literal, which the letters and
# line feeds cannot end early.
#
#   cmake -DINPUT=<word list> -DOUTPUT=<generated .cpp> -P word_list.cmake
file(STRINGS ${INPUT} words ENCODING UTF-8 REGEX "^[a-z]+$")
string(REPEAT "[a-z]" 46 too_long)
list(FILTER words EXCLUDE REGEX "^${too_long}")
list(REMOVE_DUPLICATES words)
list(SORT words COMPARE STRING CASE SENSITIVE)
list(LENGTH words count)
list(JOIN words "\n" text)
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} at build time; ${count} words.\n"
  "#include <string_view>\n\n"
  "namespace app::spell::dictionary {\n"
  "extern const std::string_view WORD_LIST;\n"
  "const std::string_view WORD_LIST = R\"(${text}\n)\";\n"
  "}  // namespace app::spell::dictionary\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
