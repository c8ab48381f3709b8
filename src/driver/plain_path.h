// The plain path of the library: the column driver and the routines it calls with every
// shortcut off. A test-only switch: the shortcuts (work skipped because nobody reads it,
// results kept because they repeat) give the same bits as the plain path by construction,
// and the tests that check it run both. Not part of the library's interface.
#pragma once

namespace fourstream::detail {

// Off (shortcuts taken) unless a test turns it on. Process-wide; a column already under way
// may still see the previous value, which gives the same results either way.
void set_plain_path(bool on) noexcept;
bool plain_path() noexcept;

// Turns the plain path on for its lifetime and restores the previous setting.
class PlainPath {
  public:
    PlainPath() : previous_(plain_path()) { set_plain_path(true); }
    ~PlainPath() { set_plain_path(previous_); }
    PlainPath(const PlainPath&) = delete;
    PlainPath& operator=(const PlainPath&) = delete;

  private:
    bool previous_;
};

}  // namespace fourstream::detail
