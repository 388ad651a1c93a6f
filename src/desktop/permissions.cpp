#include "desktop/permissions.hpp"

namespace quorvel::desktop {

bool Permissions::answer(std::optional<Kept>& kept, const std::function<bool()>& ask) {
    {
        std::lock_guard lock(mutex_);
        if (kept && clock_.now() - kept->at < permission_kept) return kept->granted;
    }
    // Two callers may both ask at the moment the answer expires; both answers are true ones.
    bool granted = ask && ask();
    std::lock_guard lock(mutex_);
    kept = Kept{granted, clock_.now()};
    return granted;
}

Permissions::~Permissions() {
    if (asker_.valid()) asker_.wait();
}

bool Permissions::is_trusted(bool) { return answer(accessibility_, facilities_.accessibility); }

bool Permissions::trusted_at_once() {
    std::lock_guard lock(mutex_);
    bool fresh = accessibility_ && clock_.now() - accessibility_->at < permission_kept;
    if (!fresh && !asking_) {
        asking_ = true;
        asker_ = spawn("permissions", [this](const std::stop_token&) {
            is_trusted(false);
            std::lock_guard done(mutex_);
            asking_ = false;
        });
    }
    return accessibility_ && accessibility_->granted;
}

bool Permissions::screen_capture_allowed(bool) { return answer(screen_capture_, facilities_.screen_capture); }

bool Permissions::microphone_authorized() { return answer(microphone_, facilities_.microphone); }

void Permissions::forget() {
    std::lock_guard lock(mutex_);
    accessibility_.reset();
    screen_capture_.reset();
    microphone_.reset();
}

}  // namespace quorvel::desktop
