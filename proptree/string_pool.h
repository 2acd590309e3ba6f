// Keeps the texts that the library hands out to a thread alive: every text
// lives in a shared, immutable string; handing it out stores one more
// reference in the calling thread's pool. While the thread holds
// phLockStrings the pool keeps every reference; otherwise it keeps the last
// kUnlockedKeep ones.
#pragma once

#include <memory>
#include <string>

namespace kt::ph {

using Text = std::shared_ptr<const std::string>;

Text makeText(std::string value);
// The shared empty text.
const Text& emptyText();

// Retains text for the calling thread and returns its characters.
const char* handOut(const Text& text);

void lockStrings();
// False when the thread held no lock.
bool unlockStrings();

}  // namespace kt::ph
