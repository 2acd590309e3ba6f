// Texts that the component-tree library hands out stay valid only while the
// reading thread holds its string lock; StringLock holds it for a scope.
#pragma once

#include "ktPropHandling.h"

namespace kt {

class StringLock {
 public:
  StringLock() { phLockStrings(0); }
  ~StringLock() { phUnlockStrings(); }
  StringLock(const StringLock&) = delete;
  StringLock& operator=(const StringLock&) = delete;
};

}  // namespace kt
