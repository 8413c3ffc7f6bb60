// Chains of formulas deeper than the call stack can follow.
//
// The rule computes a formula where it is first read, so a chain of formulas
// each reading the next (A1 =A2+1, A2 =A3+1, ...) nests one evaluation per
// link. Past a depth the evaluation in hand is set aside: every evaluation
// on the way unwinds (cells read nothing, the host is not called), the
// driver computes the formula that was too deep first, then redoes the
// evaluations that waited on it, deepest first. They stay in progress all
// along, as on a call stack, so results, cycles and the visiting order are
// those plain recursion would give; a redone evaluation makes the same
// calls to the host up to where it stopped, and those are answered from
// the answers it got the first time.
#include "formula/formula/engine.hpp"

namespace formula::detail {

namespace {

// How far a chain is followed on the call stack: a count of nested formulas
// and the sum of their tree heights, each well within an 8 MB stack even
// with sanitizers.
constexpr size_t kMaxNativeFormulas = 96;
constexpr uint32_t kMaxNativeHeight = 1500;

}  // namespace

// Hidden rows come from the workbook, found through the engine's index of
// sheet names (SUBTOTAL asks once per row); names go to the caller's host;
// user functions run once per evaluation, redone or not.
class Engine::Host : public eval::UserFns {
  public:
    Host(Engine& engine, uint32_t sheet, uint32_t formula)
        : e_(engine), sheet_(sheet), formula_(formula) {}

    std::optional<Value> call(std::string_view name,
                              const std::vector<eval::FnArg>& args) const override {
        auto& answers = e_.host_answers_[formula_];
        if (next_ < answers.size()) return answers[next_++];
        auto answer = e_.host->call(name, args);
        // The user's function may have run other evaluations: look again.
        e_.host_answers_[formula_].push_back(answer);
        ++next_;
        return answer;
    }
    std::optional<eval::NameTarget> resolve_name(std::string_view name) const override {
        return e_.host->resolve_name(name);
    }
    eval::RowHidden row_hidden(const std::optional<std::string>& sheet,
                               uint32_t row) const override {
        std::optional<uint32_t> index = sheet_;
        if (sheet) {
            if (!named_ || *sheet != *named_) {
                named_ = *sheet;
                named_index_ = e_.sheet_index(*sheet);
            }
            index = named_index_;
        }
        if (!index || *index >= e_.workbook->sheets.size()) return {};
        const sheet_model::Sheet& s = e_.workbook->sheets[*index];
        return {s.filter_hidden_rows.contains(row), s.hidden_rows.contains(row)};
    }

  private:
    Engine& e_;
    uint32_t sheet_;
    uint32_t formula_;
    mutable size_t next_ = 0;
    mutable std::optional<std::string> named_;  // the sheet name last asked about
    mutable std::optional<uint32_t> named_index_;
};

std::optional<Value> Engine::evaluate(Formula& f) {
    if (unwinding_) return std::nullopt;
    const auto id = static_cast<uint32_t>(&f - formulas.data());
    const uint32_t height = f.parsed().height;
    // The driver's own evaluation is never set aside, however tall its tree.
    if (!chain_.empty() &&
        (chain_.size() >= kMaxNativeFormulas || chain_height_ + height > kMaxNativeHeight)) {
        unwinding_ = true;
        pending_ = chain_;
        pending_.push_back(id);
        return std::nullopt;
    }
    chain_.push_back(id);
    chain_height_ += height;
    Reader reader(*this, f.key.sheet);
    reader.row_shift = f.compiled->row_shift;
    reader.col_shift = f.compiled->col_shift;
    const Host answering(*this, f.key.sheet, id);
    Value v = eval::eval(*f.parsed().tree, reader, answering);
    chain_height_ -= height;
    chain_.pop_back();
    if (unwinding_) return std::nullopt;
    if (!host_answers_.empty()) host_answers_.erase(id);
    return v;
}

void Engine::run(uint32_t root) {
    std::vector<uint32_t>& stack = driver_stack_;
    stack.assign(1, root);
    while (!stack.empty()) {
        Formula& f = formulas[stack.back()];
        if (f.done) {
            stack.pop_back();
            continue;
        }
        chain_.clear();
        chain_height_ = 0;
        if (settle(f)) {
            stack.pop_back();
            continue;
        }
        // Set aside: the evaluations that were nested stay in progress, the
        // one in hand first among them, and the deepest is settled first.
        unwinding_ = false;
        for (size_t i = 0; i < pending_.size(); ++i) {
            formulas[pending_[i]].in_progress = true;
            if (i > 0) stack.push_back(pending_[i]);
        }
        pending_.clear();
    }
}

}  // namespace formula::detail
