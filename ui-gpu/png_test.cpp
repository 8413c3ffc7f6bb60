/*
 * Writes small images with write_png into a scratch folder, then reads the files back with the
 * helpers from png_check.hpp. The chunk list checks the file's structure, and the decoded pixels
 * are compared byte for byte with the input. The remaining tests cover failures: a missing folder,
 * a buffer of the wrong length and a zero width.
 */
#include "ui-gpu/png.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui-gpu/png_check.hpp"

namespace ui_gpu {
namespace {

namespace fs = std::filesystem;
using testing::decode_png;
using testing::png_chunks;
using testing::read_file;

class PngTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ledgra_png_test_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name, so each test starts
        // with an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// A 3 x 2 image whose every byte differs, so any row or channel mix-up shows.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // For 3 x 2 the 24 bytes run from 3 to 164 in steps of 7. Values stay distinct up to 256
    // bytes, after which the pattern repeats.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return px;
}

TEST_F(PngTest, WritesOnlyCriticalChunksAndRoundTripsPixels) {
    const auto px = gradient(3, 2);
    ASSERT_TRUE(write_png(path("a.png"), px, 3, 2).has_value());

    // A single IDAT is expected only because the image is tiny; libpng splits larger data over
    // several.
    EXPECT_EQ(png_chunks(read_file(path("a.png"))),
              (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const auto img = decode_png(path("a.png"));
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.colour_type, 6);
    EXPECT_EQ(img.bit_depth, 8);
    EXPECT_EQ(img.interlace, 0);
    EXPECT_EQ(img.rgba, px);
}

TEST_F(PngTest, TranslucentPixelsKeepTheirStraightValues) {
    // Straight alpha: colour bytes under a low alpha must not be premultiplied.
    const std::vector<std::uint8_t> px = {200, 100, 50, 10, 0, 0, 0, 0};
    ASSERT_TRUE(write_png(path("t.png"), px, 2, 1).has_value());
    EXPECT_EQ(decode_png(path("t.png")).rgba, px);
}

TEST_F(PngTest, MissingFolderIsAnErrorAndCreatesNothing) {
    const std::string target = (dir_ / "no-such-dir" / "x.png").string();
    const auto result = write_png(target, gradient(1, 1), 1, 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(PngTest, OverwritingReplacesTheWholeFile) {
    {
        std::ofstream junk(path("o.png"), std::ios::binary);
        junk << std::string(100000, 'x');
    }
    ASSERT_TRUE(write_png(path("o.png"), gradient(2, 2), 2, 2).has_value());
    // Four pixels need far less than 1000 bytes, so a larger file would mean the junk's tail
    // survived.
    EXPECT_LT(fs::file_size(path("o.png")), 1000u);
    EXPECT_EQ(decode_png(path("o.png")).rgba, gradient(2, 2));
}

TEST_F(PngTest, RefusesBufferOfWrongLength) {
    struct Case {
        std::size_t bytes;
        std::uint32_t w, h;
    };
    // 2 x 2 needs 16 bytes, so 15 and 17 miss by one either way; 0 x 0 needs none but gets 4.
    for (const Case& c : {Case{15, 2, 2}, Case{17, 2, 2}, Case{0, 1, 1}, Case{4, 0, 0}}) {
        const std::vector<std::uint8_t> px(c.bytes, 0x80);
        const auto result = write_png(path("bad.png"), px, c.w, c.h);
        EXPECT_FALSE(result.has_value()) << c.bytes << " bytes for " << c.w << "x" << c.h;
        // write_png opens the file before checking the length, so it exists but is empty, and
        // png_chunks finds no signature.
        EXPECT_TRUE(png_chunks(read_file(path("bad.png"))).empty());
    }
}

TEST_F(PngTest, ZeroSizedImageIsAnEncodingError) {
    // A PNG cannot be 0 pixels wide; libpng's refusal comes back as an error.
    const auto result = write_png(path("z.png"), {}, 0, 5);
    // The empty buffer passes the length check, since 0 x 5 x 4 is 0, so the failure comes from
    // encode.
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace ui_gpu
