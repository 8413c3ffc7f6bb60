#include "pyengine/host.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace pyengine::host {
namespace {

using value::PyValue;

std::string called(std::string_view name, std::vector<PyValue> args) {
    auto r = call(name, args);
    if (!r) return "not a host function";
    if (!*r) return (*r).error().display();
    return (**r).text();
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        begin({{"a1", PyValue::integer(1)}, {"sheet1!a1", PyValue::str("q")}});
    }
    void TearDown() override { (void)end(); }
};

TEST(Normalize, Forms) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"A1", "a1"},
        {" a1 ", "a1"},
        {"Sheet 1!$B$3", "sheet 1!$b$3"},
        {"  'It''s' ! C5  ", "it's!c5"},
        {"a!b!C1", "a!b!c1"},
        {"'!A1", "'!a1"},
        {"ÄBC!A1", "äbc!a1"},
        {"\u00a0A1\u2003", "a1"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << c.in;
}

TEST_F(HostTest, ReadsSnapshotAndOwnWrites) {
    EXPECT_EQ(called("get_cell", {PyValue::str("A1")}), "1");
    EXPECT_EQ(called("get_cell", {PyValue::str(" Sheet1!A1 ")}), "q");
    EXPECT_EQ(called("get_cell", {PyValue::str("Z99")}), "None");
    EXPECT_EQ(called("set_cell", {PyValue::str("B2"), PyValue::integer(5)}), "None");
    EXPECT_EQ(called("get_cell", {PyValue::str("b2")}), "5");
    EXPECT_EQ(called("set_cell", {PyValue::str("b2"), PyValue::integer(6)}), "None");
    EXPECT_EQ(called("get_cell", {PyValue::str("B2")}), "6");
    EXPECT_EQ(sink().cells.size(), 2u);
    auto writes = end();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::pair<std::string, PyValue>{"B2", PyValue::integer(5)}));
    EXPECT_EQ(writes[1], (std::pair<std::string, PyValue>{"b2", PyValue::integer(6)}));
    EXPECT_TRUE(end().empty());
    begin({});
    EXPECT_EQ(called("get_cell", {PyValue::str("A1")}), "None");
}

TEST_F(HostTest, ArgumentFailures) {
    EXPECT_EQ(called("get_cell", {}),
              "TypeError: get_cell() takes 1 argument (address) but 0 were given");
    EXPECT_EQ(called("get_cell", {PyValue::str("A1"), PyValue::str("B1")}),
              "TypeError: get_cell() takes 1 argument (address) but 2 were given");
    EXPECT_EQ(called("set_cell", {PyValue::str("A1")}),
              "TypeError: set_cell() takes 2 arguments (address, value) but 1 were given");
    EXPECT_EQ(called("get_cell", {PyValue::integer(1)}),
              "TypeError: cell address must be a string like \"A1\"");
    EXPECT_EQ(called("set_cell", {PyValue::integer(1), PyValue::integer(2)}),
              "TypeError: cell address must be a string like \"A1\"");
    EXPECT_EQ(called("Get_cell", {}), "not a host function");
}

TEST_F(HostTest, StateIsPerThread) {
    bool other_active = true;
    std::thread([&] { other_active = active(); }).join();
    EXPECT_FALSE(other_active);
    EXPECT_TRUE(active());
}

}  // namespace
}  // namespace pyengine::host
