// The fixed bytes of a one-page Letter PDF file, shared by the tests that
// compare whole files: everything before the content stream's object, and
// the cross-reference table, whose offsets are the same for every such file.
#pragma once

#include <string>

namespace app::pdf::test {

inline const std::string kOnePageStart =
    "%PDF-1.4\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Count 1 /Kids [7 0 R] >>\nendobj\n"
    "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
    ">>\nendobj\n"
    "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
    "/WinAnsiEncoding >>\nendobj\n"
    "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding "
    "/WinAnsiEncoding >>\nendobj\n"
    "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique /Encoding "
    "/WinAnsiEncoding >>\nendobj\n"
    "7 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.00 792.00] /Resources << /Font "
    "<< /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> /Contents 8 0 R >>\nendobj\n"
    "8 0 obj\n";

inline const std::string kOnePageXref =
    "xref\n0 9\n"
    "0000000000 65535 f \n"
    "0000000019 00000 n \n"
    "0000000068 00000 n \n"
    "0000000125 00000 n \n"
    "0000000222 00000 n \n"
    "0000000324 00000 n \n"
    "0000000429 00000 n \n"
    "0000000538 00000 n \n"
    "0000000700 00000 n \n";

}  // namespace app::pdf::test
