// Hooks of the test build that let the black-box tests stop a package run dead at a chosen
// step and put the quarantine on "another volume". In a release build, whose test settings are
// empty, they do nothing.
#pragma once

#include <string_view>

namespace quenmar::launcher::game_package {

// What the test settings ask for (platform/test_settings.hpp): the package crash, "<step>" or
// "<step>:<n>", ends the process at once, with no clean-up of any kind (as a kill -9 would end
// it), the n-th time (the first when n is not given) it reaches that step; the other volume is
// a folder that counts as lying on another volume: a rename into it or out of it fails as
// between two volumes (see system_package_files).

// The named steps of a run:
//   "quarantine"  a path was moved aside;
//   "copy"        half of a file copy is written (the staging copy of a placement, or a copy
//                 into the quarantine on another volume);
//   "object"      an object is complete in the download folder;
//   "downloaded"  every object is complete, nothing placed yet;
//   "staged"      a staging copy is complete, not yet renamed over its destination;
//   "placed"      a file was placed;
//   "applied"     every file was placed, the download folder is still there.
// True when the test build was told to stop at this occurrence of `step` (the caller then
// calls `crash_now`); always false in a release build.
bool crash_due(std::string_view step);
[[noreturn]] void crash_now();
// Ends the process when `step` is due.
void crash_point(std::string_view step);

}  // namespace quenmar::launcher::game_package
