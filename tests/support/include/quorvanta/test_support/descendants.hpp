// Every process a test starts stays within its reach, the ones that outlive
// their parents too (what a program forks and leaves, a launcher's detached
// game): while a Descendants lives, the test process adopts its orphaned
// descendants in place of init, and it ends all of its descendants when the
// test is done. So a failing test leaves nothing running behind it, nor
// anything that still holds its output pipe (CTest waits for that pipe to
// close, up to the test's time limit), and a test killed at its time limit
// takes them all with it (CTest ends the process tree it started; an orphan
// adopted by init is outside that tree).
#pragma once

#include <sys/types.h>

#include <vector>

namespace quorvanta::test_support {

class Descendants {
 public:
  Descendants();   // starts adopting
  ~Descendants();  // ends every descendant, and stops adopting
  Descendants(const Descendants&) = delete;
  Descendants& operator=(const Descendants&) = delete;

  // False when the system refused to let this process adopt orphans.
  bool adopting() const { return adopting_; }

  // Kills every descendant of this process and reaps every one that is, or
  // becomes, its child, until none is left.
  void end_all();

  // The descendants of this process that have not ended.
  static std::vector<pid_t> running();

 private:
  bool adopting_ = false;
};

}  // namespace quorvanta::test_support
