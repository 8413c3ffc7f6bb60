/*
 * Checks the cell exchange through call(), with called() turning each outcome into one text to
 * compare. HostTest opens a two-cell snapshot before each of its tests and closes it afterwards;
 * tests that need another snapshot or a reader call begin() themselves, which replaces whatever
 * was open. Address forms and call costs are checked on their functions directly and need no open
 * access.
 */
#include "pyengine/host.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace pyengine::host {
namespace {

using value::PyValue;

// The three outcomes stay distinct: no such function, the error as its display text, or the value
// as text, None included. args is a copy because call() takes a span it may change.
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
    // Also runs after tests that call end() themselves, which is harmless since a closed exchange
    // only gives empty writes.
    void TearDown() override { (void)end(); }
};

TEST(Normalize, Forms) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // The last ! splits, so a!b!C1 keeps a!b as its sheet. A lone quote stays, and a no-break
    // space and an em space are trimmed like plain ones.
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
    // Writes are kept apart from the snapshot, which still has its two cells.
    EXPECT_EQ(sink().cells.size(), 2u);
    auto writes = end();
    ASSERT_EQ(writes.size(), 2u);
    // Both writes to the one cell are returned, oldest first, each address spelled as the script
    // gave it.
    EXPECT_EQ(writes[0], (std::pair<std::string, PyValue>{"B2", PyValue::integer(5)}));
    EXPECT_EQ(writes[1], (std::pair<std::string, PyValue>{"b2", PyValue::integer(6)}));
    EXPECT_TRUE(end().empty());
    begin({});
    EXPECT_EQ(called("get_cell", {PyValue::str("A1")}), "None");
}

// The reader answers, by normalized address, for what the map lacks; the
// map and the script's own writes come first.
TEST(HostReader, AnswersWhatTheSnapshotLacks) {
    std::vector<std::string> asked;
    begin({{"a1", PyValue::integer(1)}}, [&](std::string_view key) -> std::optional<PyValue> {
        asked.emplace_back(key);
        if (key == "sheet 2!b3") return PyValue::str("read");
        return std::nullopt;
    });
    EXPECT_EQ(called("get_cell", {PyValue::str("A1")}), "1");
    EXPECT_EQ(called("get_cell", {PyValue::str(" 'Sheet 2'!B3")}), "read");
    EXPECT_EQ(called("get_cell", {PyValue::str("C9")}), "None");
    EXPECT_EQ(called("set_cell", {PyValue::str("Sheet 2!B3"), PyValue::integer(7)}), "None");
    EXPECT_EQ(called("get_cell", {PyValue::str("sheet 2!b3")}), "7");
    // A1 came from the map and the last read from the script's own write, so neither reached the
    // reader.
    EXPECT_EQ(asked, (std::vector<std::string>{"sheet 2!b3", "c9"}));
    (void)end();
    // end() drops the reader with the snapshot.
    begin({});
    EXPECT_EQ(called("get_cell", {PyValue::str("Sheet 2!B3")}), "None");
    (void)end();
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
    // The name is matched before the arguments, and its case counts.
    EXPECT_EQ(called("Get_cell", {}), "not a host function");
}

// A value's text counts in full with every write that holds it. (The bound
// on the number of writes shows in interp_test, through a runaway script.)
TEST_F(HostTest, PendingBytesAreBounded) {
    const std::string too_many = "RuntimeError: too many cell writes";
    // Half the bound in text: with the entry, address and key added, one such write fits and a
    // second does not.
    PyValue big = PyValue::str(std::string(max_pending_bytes / 2, 'x'));
    EXPECT_EQ(called("set_cell", {PyValue::str("A1"), big}), "None");
    EXPECT_EQ(called("set_cell", {PyValue::str("A2"), big}), too_many);
    // The refused write took no room, so a small one to the same cell still fits.
    EXPECT_EQ(called("set_cell", {PyValue::str("A2"), PyValue::str("small")}), "None");
    EXPECT_EQ(called("get_cell", {PyValue::str("a2")}), "small");
    EXPECT_EQ(end().size(), 2u);
    // The bounds start afresh with every run.
    begin({});
    EXPECT_EQ(called("set_cell", {PyValue::str("A1"), big}), "None");
}

TEST(CallCost, GrowsWithTheAddressAndItsCaseMapping) {
    struct Case {
        std::vector<PyValue> args;
        std::size_t want;
    };
    std::string umlauts;
    for (int i = 0; i < 100; ++i) umlauts += "Ä";
    const Case cases[] = {
        {{}, 0},
        {{PyValue::integer(1)}, 0},
        {{PyValue::str("A1")}, 0},
        {{PyValue::str(std::string(400, 'A')), PyValue::integer(1)}, 100},
        {{PyValue::str(umlauts)}, 600},
    };
    for (const auto& c : cases) EXPECT_EQ(call_cost(c.args), c.want);
}

TEST_F(HostTest, StateIsPerThread) {
    // Starts true, so a false afterwards shows that the thread really set it.
    bool other_active = true;
    std::thread([&] { other_active = active(); }).join();
    EXPECT_FALSE(other_active);
    EXPECT_TRUE(active());
}

}  // namespace
}  // namespace pyengine::host
