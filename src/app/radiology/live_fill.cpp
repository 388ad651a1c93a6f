/*
 * Adapts one Chablon to the template interface that a live take drives. fill_for_take starts it,
 * and cancel or finish ends it: whichever comes first moves the Chablon out under the mutex, so a
 * later call finds none and does nothing.
 */
#include "app/radiology/live_fill.hpp"

#include <mutex>

#include "app/app.hpp"
#include "app/radiology/chablon.hpp"

namespace quorvel::chablon {

namespace {

class LiveFill final : public live::TemplateFill {
public:
    // Members initialise in declaration order, so name_ and left_ must stay declared before
    // chablon_: they read the parameter before it is moved from.
    LiveFill(App& app, Chablon chablon)
        : app_(app), name_(chablon.chosen().name), left_(chablon.left()), chablon_(std::move(chablon)) {}

    std::string name() const override { return name_; }
    void begun() override {
        std::lock_guard lock(mutex_);
        if (chablon_) chablon_->begun();
    }
    void cancel() override {
        if (auto chablon = take()) std::move(*chablon).cancel();
    }
    std::optional<Card> finish(const std::string& dictated, const ApiResult<QuorvelApi>& server) override {
        auto chablon = take();
        if (!chablon) return std::nullopt;
        // Runs after take() has released the mutex, so a concurrent begun() or cancel() returns
        // without waiting for it.
        auto outcome = std::move(*chablon).finish(dictated, server);
        const auto* card = std::get_if<chablon::Card>(&outcome);
        if (!card) return std::nullopt;
        return Card{card->message, card->text};
    }
    // Uses only left_, so it still works once the Chablon is gone.
    void restore() override { after_finish(app_, left_); }

private:
    // The template is ended once, by a cancel or a finish.
    std::optional<Chablon> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(chablon_, std::nullopt);
    }

    App& app_;
    std::string name_;
    std::optional<PreparedChablon> left_;  // The prepared template that the take found and left in place.
    std::mutex mutex_;
    std::optional<Chablon> chablon_;
};

}  // namespace

std::shared_ptr<live::TemplateFill> fill_for_take(App& app, const std::optional<std::string>& exam_key) {
    auto chablon = begin(app, exam_key);
    if (!chablon) return nullptr;
    return std::make_shared<LiveFill>(app, std::move(*chablon));
}

}  // namespace quorvel::chablon
