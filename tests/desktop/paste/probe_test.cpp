#include "desktop/paste/probe.hpp"

#include <gtest/gtest.h>

namespace quorvel::desktop {
namespace {

// One program whose text field shows its focus only from the `focus_from`-th question on.
class LateFocus final : public Accessibility {
public:
    explicit LateFocus(int focus_from) : focus_from_(focus_from) {}
    int focus_questions = 0;

    void enable(std::int32_t) override {}
    std::unique_ptr<Element> focused_element(std::int32_t) override {
        return ++focus_questions >= focus_from_ ? std::make_unique<Element>() : nullptr;
    }
    std::optional<TextRange> selected_range(Element&) override { return TextRange{4, 0}; }
    std::optional<std::string> selected_text(Element&) override { return std::string(); }
    std::optional<std::int64_t> text_length(Element&) override { return 12; }
    std::optional<std::string> value(Element&) override { return "Foie normal."; }
    std::optional<std::string> string_at(Element&, std::int64_t location, std::int64_t length) override {
        return std::string("Foie normal.").substr(location, length);
    }
    std::optional<Rect> bounds_for(Element&, std::int64_t, std::int64_t) override { return Rect{1, 2, 3, 4}; }
    std::optional<Rect> frame(Element&) override { return std::nullopt; }

private:
    int focus_from_;
};

// Live dictation reads the caret while the doctor speaks: a focus that is not there is not waited for.
TEST(CaretContext, AsksForTheFocusOnce) {
    LateFocus late(2);
    EXPECT_FALSE(ax::caret_context(late, 7, 10, 10));
    EXPECT_EQ(late.focus_questions, 1);

    LateFocus shown(1);
    auto context = ax::caret_context(shown, 7, 10, 10);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->before, "Foie");
    EXPECT_EQ(context->after, " normal.");
}

}  // namespace
}  // namespace quorvel::desktop
