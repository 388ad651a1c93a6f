#pragma once
// The guide's inner steps, shared by its answers. Each runs under its owner's lock, like the answers.
#include "core/ehr/guide_desktop.hpp"

namespace quorvel::guide_desktop::parts {

void start_card(DesktopGuide& guide, ScreenReader& reader, std::vector<json::Json> gestures, bool unseen);
void check(DesktopGuide& guide, ScreenReader& reader);
void commit(DesktopGuide& guide, ScreenReader& reader);
void next_card(DesktopGuide& guide, ScreenReader& reader, std::vector<json::Json> gestures, bool unseen);
void update_key(DesktopGuide& guide, ScreenReader& reader, bool active_only);
void deletion_check(DesktopGuide& guide, ScreenReader& reader);
// The word of the deletion step the guide is in.
std::optional<Deletion>& deletion_word(DesktopGuide& guide);
void after_deletion(DesktopGuide& guide, ScreenReader& reader);
void trial(DesktopGuide& guide, ScreenReader& reader);
void finish(DesktopGuide& guide, ScreenReader& reader);

}  // namespace quorvel::guide_desktop::parts
