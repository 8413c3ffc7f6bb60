# Builds the spell checker's embedded word list from a system word list:
# the lines made only of the letters a to z in either case, 1 to 45 of them,
# lower-cased (so the names, months and titles the list holds only
# capitalised, London, January, Mr, are words too), each once, in byte
# order, one per line with a line feed after every word. Lines with other
# characters (apostrophes, accents) are left out, and so are abbreviations
# (capitals only, or with a plural s: ABC, CDs), which the checker never
# flags in capitals and which lower-cased would pass misspellings such as
# "abc". The words go into a C++ source as one raw string literal, which
# the letters and line feeds cannot end early.
#
#   cmake -DINPUT=<word list> -DOUTPUT=<generated .cpp> -P word_list.cmake
file(STRINGS ${INPUT} words ENCODING UTF-8 REGEX "^[A-Za-z]+$")
string(REPEAT "[A-Za-z]" 46 too_long)
list(FILTER words EXCLUDE REGEX "^${too_long}|^[A-Z][A-Z]+s?$")
# One string lowered at once: far faster than lowering each list item.
string(TOLOWER "${words}" words)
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
