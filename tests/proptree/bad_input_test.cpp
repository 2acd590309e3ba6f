// Random handles, queries, codes and record arrays fed to every entry point
// for a few seconds: each call must return a status (and, when it fails, a
// last error of that code), never crash. Pointers in the records are null
// or point to real memory; everything else is random.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ktPropHandling.h"
#include "tests/proptree/ph_test_support.h"

namespace kt::ph::test {
namespace {

// How long the random loop runs. The final checks assume that more than 1000 calls fit into this
// time.
constexpr auto kDuration = std::chrono::seconds(3);

// Method function for the tree's method. It returns 0, so phMethCall on it succeeds once the
// arguments pass.
int32_t noOp(HOBJ, CompParam*, uint32_t, void*) { return 0; }

// Seeded mt19937, so the sequence of draws is the same on each run. Only the number of iterations
// that fit into kDuration varies.
class Fuzzer {
 public:
  explicit Fuzzer(uint32_t seed) : random_(seed) {}

  // Mostly handles near real ones, sometimes anything at all.
  HOBJ handle(const std::vector<HOBJ>& known) {
    // Four equally likely kinds: any 32-bit value, a known handle with its low 16 bits replaced by
    // 0..7, INVALID_ID or PH_ROOT, or a known handle as it is. known must not be empty, since
    // pick(0) would take a remainder by zero.
    switch (pick(4)) {
      case 0: return static_cast<HOBJ>(random_());
      case 1: return (known[pick(known.size())] & 0xFFFF0000u) | pick(8);
      case 2: return pick(2) == 0 ? INVALID_ID : PH_ROOT;
      default: return known[pick(known.size())];
    }
  }

  // Three kinds: any value, a small value 0..69, or 0 down to -4.
  int32_t integer() {
    switch (pick(3)) {
      case 0: return static_cast<int32_t>(random_());
      case 1: return static_cast<int32_t>(pick(70));
      default: return -static_cast<int32_t>(pick(5));
    }
  }

  // Records with random types and values; text and buffer records point to
  // the fuzzer's own storage or are null.
  std::vector<CompParam> records(size_t count) {
    std::vector<CompParam> result(count);
    for (CompParam& record : result) {
      // Three records in four get a type from 0..12, and the rest get any integer, so unknown
      // types are also tried.
      record.type = pick(4) == 0 ? integer() : static_cast<int32_t>(pick(13));
      if (record.type == PH_PARAM_TEXT || record.type == PH_PARAM_POINTER) {
        // Text and pointer types only ever get null (one in five) or the data of one of texts_,
        // never random bits.
        record.value.bufferValue = pick(5) == 0 ? nullptr : texts_[pick(texts_.size())].data();
      } else {
        // A random 32-bit value, half the time shifted into the high word, so both small and large
        // 64-bit values occur.
        record.value.int64Value = static_cast<int64_t>(random_()) << (pick(2) * 32);
      }
    }
    return result;
  }

  // Fills storage with 0..5 values and returns a ValBuffer that views it, so the caller keeps
  // storage alive while the buffer is in use. Empty storage gives a null pData with a count of 0.
  ValBuffer buffer(std::vector<PHValue>& storage) {
    storage.assign(pick(6), PHValue{});
    for (PHValue& value : storage) {
      value.int64Value = static_cast<int64_t>(random_());
      if (pick(2) == 0) value.textValue = texts_[pick(texts_.size())].data();
    }
    // One type in five is any integer, and the rest come from 0..6.
    const int32_t type = pick(5) == 0 ? integer() : static_cast<int32_t>(pick(7));
    // Text buffers hold only real texts (or null); the count never exceeds
    // the storage.
    if (type == PH_VT_STRING) {
      for (PHValue& value : storage) value.textValue = pick(6) == 0 ? nullptr : texts_[pick(texts_.size())].data();
    }
    // The fields are type, reserved, count and pData, in the order the C check fills them.
    return ValBuffer{type, 0, storage.size(), storage.empty() ? nullptr : storage.data()};
  }

  // Null one time in six. Otherwise a pointer into texts_, which lives as long as the fuzzer.
  const char* text() { return pick(6) == 0 ? nullptr : texts_[pick(texts_.size())].c_str(); }
  // Takes the remainder of a draw, so n must be above 0.
  uint32_t pick(size_t n) { return static_cast<uint32_t>(random_() % n); }

 private:
  std::mt19937 random_;
  // Holds empty, path-like, format-specifier, number-like and signature-suffixed texts, plus long
  // texts of 300 and 100000 characters. texts_ never changes size, so pointers into it stay put.
  std::vector<std::string> texts_{"", "a", "sub", "sub/deep", "x/../y", "%s%n%d", "0x7FFFFFFF", "-1",
                                  std::string(300, 'z'), "Gain@ii", "/", "12.5", "Auto",
                                  std::string(100000, 'y')};
};

// The tree the random calls work on. Random deletions may take parts of it
// away; it is then built anew, so that most calls still meet real
// components.
class FuzzTree {
 public:
  FuzzTree() { build(); }
  // Deletes the whole list as owner, so the components still in it go with it.
  ~FuzzTree() { phListDelete(list_, PH_FLAG_OWNER); }
  FuzzTree(const FuzzTree&) = delete;
  FuzzTree& operator=(const FuzzTree&) = delete;

  // Index 0 is the list, 1..4 are the properties i, s, d and b, 5 is the sub list and 6 is the
  // method. The final check relies on index 1 being the int32 property.
  const std::vector<HOBJ>& known() const { return known_; }

  // A single invalid known handle is enough to drop the whole tree and build it again, so
  // afterwards every handle in known_ comes from the new tree.
  void rebuildIfDamaged() {
    for (HOBJ h : known_) {
      if (phCompIsValid(h, 0) == 0) {
        phListDelete(list_, PH_FLAG_OWNER);  // may be gone already
        build();
        return;
      }
    }
  }

 private:
  void build() {
    ASSERT_PH_OK(phListCreate(&list_, "Fuzzed", 0, PH_CF_READ, PH_FLAG_OWNER));
    known_ = {list_,
              addProperty(list_, "i", PH_VT_INT32),
              addProperty(list_, "s", PH_VT_STRING),
              addProperty(list_, "d", PH_VT_DOUBLE, PH_CF_READ | PH_CF_WRITE | PH_CF_MODIFY_SIZE, 3),
              addProperty(list_, "b", PH_VT_BINARY),
              addSubList(list_, "sub")};
    // PH_POS_APPEND asks for an append, and the new method's handle is then taken from method and
    // recorded.
    HOBJ method = PH_POS_APPEND;
    ASSERT_PH_OK(phMethCreate(list_, "M@iis", noOp, nullptr, nullptr, &method, PH_FLAG_OWNER));
    known_.push_back(method);
  }

  HOBJ list_ = INVALID_ID;
  std::vector<HOBJ> known_;
};

// Counts change notifications through the size_t that its user record points to.
void countChange(int32_t, HOBJ, void* user) { ++*static_cast<size_t*>(user); }

TEST(BadInputTest, RandomCallsAnswerWithAStatusAndALastError) {
  FuzzTree tree;
  size_t changes = 0;
  // The user record carries a pointer to changes, so countChange increments this test's counter.
  CompParam user{};
  user.type = PH_PARAM_POINTER;
  user.value.pointerValue = &changes;
  PHCallbackHandle callback = nullptr;
  // Created once. The loop attaches it to and detaches it from random handles, and it is deleted
  // after the loop.
  ASSERT_PH_OK(phCallbackCreate(countChange, &user, 1, &callback, 1));

  Fuzzer fuzz(12345);
  const auto end = std::chrono::steady_clock::now() + kDuration;
  size_t calls = 0;
  size_t failures = 0;
  // Each iteration draws fresh arguments, makes one random call and, on failure, checks the status
  // against the last error.
  while (std::chrono::steady_clock::now() < end) {
    // Rebuilds first, so handle() picks from live components even after a random deletion.
    tree.rebuildIfDamaged();
    const std::vector<HOBJ>& known = tree.known();
    const HOBJ h = fuzz.handle(known);
    std::vector<CompParam> inputs = fuzz.records(fuzz.pick(4));
    std::vector<CompParam> results = fuzz.records(fuzz.pick(3));
    // A 16-byte output area for every text and binary call. Each size below is drawn from 0..16,
    // so it never claims more room than this.
    char buffer[16];
    for (CompParam& result : results) {
      // Result text records point to this writable buffer or to null, never to the fuzzer's own
      // texts.
      if (result.type == PH_PARAM_TEXT) result.value.bufferValue = fuzz.pick(3) == 0 ? nullptr : buffer;
    }
    // A size record tells the library how much of the caller's memory it
    // may write; it is random, but never larger than the real buffer.
    for (CompParam& input : inputs) {
      if (input.type == PH_PARAM_SIZE) input.value.uintValue = fuzz.pick(sizeof buffer + 1);
    }
    std::vector<PHValue> storage;
    ValBuffer values = fuzz.buffer(storage);
    size_t size = fuzz.pick(sizeof buffer + 1);
    uint32_t binarySize = fuzz.pick(sizeof buffer + 1);
    int32_t result = 0;
    HOBJ out = 0;
    // A random signed value used as an in/out insertion position by the create and insert cases.
    HOBJ position = static_cast<HOBJ>(fuzz.integer());
    HOBJ features[4] = {};
    uint32_t featureCount = 0;
    // Settings stay in process memory: random names must not reach the
    // file system.
    const int32_t ramFlags = fuzz.pick(4) == 0 ? fuzz.integer() & ~(PH_SF_FILE | PH_SF_NATIVE | PH_SF_DEFAULT) : PH_SF_RAM;
    const int32_t scope = static_cast<int32_t>(fuzz.pick(3));
    int status = 0;
    // Every call runs between phLockStrings and phUnlockStrings, the same pairing the camera test
    // uses when reading text values.
    phLockStrings(0);
    // 26 outcomes: cases 0..24 and the default for 25.
    switch (fuzz.pick(26)) {
      case 0:
        status = phCompGetParam(h, fuzz.integer(), inputs.data(), static_cast<uint32_t>(inputs.size()), results.data(),
                                static_cast<uint32_t>(results.size()), fuzz.pick(2));
        break;
      case 1:
        // Only the owner may change attributes; an application's random
        // changes must be refused or applied cleanly.
        status = phCompSetParam(h, fuzz.integer(), inputs.data(), static_cast<uint32_t>(inputs.size()), fuzz.pick(2));
        break;
      case 2: status = phPropGetVal(h, &values, static_cast<uint32_t>(fuzz.integer()), 0); break;
      case 3:
        status = phPropSetVal(h, &values, fuzz.pick(5), static_cast<int32_t>(fuzz.pick(4)), inputs.data(),
                              static_cast<uint32_t>(inputs.size()), 0);
        break;
      case 4: status = phPropGetSFormatted(h, fuzz.text(), fuzz.pick(4) == 0 ? nullptr : buffer, &size, fuzz.pick(4), 0); break;
      case 5:
        status = phPropGetSArrayFormatted(h, fuzz.text(), fuzz.text(), buffer, &size, fuzz.pick(4),
                                          static_cast<uint32_t>(fuzz.integer()), fuzz.pick(2), 0);
        break;
      // Never passes a null name: a null draw falls back to "i". The two text() calls are separate
      // draws.
      case 6: status = phCompFind(&out, h, fuzz.text() ? fuzz.text() : "i", fuzz.integer(), fuzz.integer(), 0); break;
      case 7: status = phPropGetBinaryEx(h, fuzz.pick(2) == 0 ? nullptr : buffer, &binarySize, fuzz.pick(3), 0); break;
      case 8: status = phMethCall(h, inputs.data(), static_cast<uint32_t>(inputs.size()), &result, 1); break;
      case 9: status = phMethExecute(h, fuzz.text(), fuzz.text(), &result, 0); break;
      case 10: status = phPropGetValS(h, fuzz.text(), buffer, size, fuzz.pick(3), 0); break;
      case 11: {
        std::vector<PHValue> keyStorage;
        ValBuffer keys = fuzz.buffer(keyStorage);
        status = phPropGetDict(h, &keys, &values, 0);
        break;
      }
      case 12: status = phPropRemoveVal(h, fuzz.pick(4), 0); break;
      case 13: {
        const PHCallbackHandle target =
            fuzz.pick(2) == 0 ? callback : reinterpret_cast<PHCallbackHandle>(static_cast<uintptr_t>(fuzz.integer()));
        status = fuzz.pick(2) == 0 ? phCallbackAttach(h, target, 1) : phCallbackDetach(h, target, 1);
        break;
      }
      case 14: {
        const int valid = phCompIsValid(h, 0);
        // phCompIsValid answers without a status. Whatever the handle, only 0 or 1 is accepted.
        ASSERT_TRUE(valid == 0 || valid == 1) << valid;
        break;
      }
      case 15: {
        const uint32_t room = fuzz.pick(5);
        uint32_t* count = fuzz.pick(6) == 0 ? nullptr : &featureCount;
        // A room of 0 passes a null array, and the count pointer is null one time in six.
        status = fuzz.pick(2) == 0 ? phCompGetSelectedFeatures(h, room, room > 0 ? features : nullptr, count, 0)
                                   : phCompGetSelectingFeatures(h, room, room > 0 ? features : nullptr, count, 0);
        break;
      }
      case 16: status = phPropGetBinary(h, fuzz.pick(4) == 0 ? nullptr : buffer, binarySize, fuzz.pick(3), 0); break;
      case 17: status = phPropRestoreDefault(h, static_cast<int32_t>(fuzz.pick(2))); break;
      case 18: status = phListInsert(h, fuzz.handle(known), fuzz.pick(6) == 0 ? nullptr : &position, 1); break;
      case 19:
        status = phPropCreate(h, fuzz.text(), fuzz.integer(), static_cast<uint32_t>(fuzz.integer()), fuzz.pick(4),
                              fuzz.text(), fuzz.pick(6) == 0 ? nullptr : &position, 1);
        break;
      case 20:
        status = phMethCreate(h, fuzz.text(), fuzz.pick(4) == 0 ? nullptr : noOp, nullptr, fuzz.text(),
                              fuzz.pick(6) == 0 ? nullptr : &position, 1);
        break;
      case 21: {
        HOBJ created = INVALID_ID;
        status = phListCreate(fuzz.pick(6) == 0 ? nullptr : &created, fuzz.text(), fuzz.integer(),
                              static_cast<uint32_t>(fuzz.integer()), 1);
        // A newly created list is inserted under h. If that fails, the list is deleted again and
        // status keeps the failing code.
        if (status == 0) status = phListInsert(h, created, &position, 1);
        if (status != 0 && created != INVALID_ID) phListDelete(created, 1);  // keeps the last error of the insert
        break;
      }
      // Half the time a component delete, half the time a list delete, both on a random handle.
      case 22: status = fuzz.pick(2) == 0 ? phCompDelete(h, 1) : phListDelete(h, 1); break;
      case 23: status = phSettingSave(h, fuzz.text(), ramFlags, scope, 0); break;
      case 24: status = phSettingLoad(h, fuzz.text(), ramFlags, scope, static_cast<int32_t>(fuzz.pick(2))); break;
      default:
        status = fuzz.pick(2) == 0 ? phSettingIsAvailable(fuzz.text(), ramFlags, scope, 0)
                                   : phSettingDelete(fuzz.text(), ramFlags, scope, 0);
    }
    phUnlockStrings();
    ++calls;
    // A failed call must set the last error to the same code with some text, and the code must lie
    // in -2038..-2000.
    if (status != 0) {
      ++failures;
      ASSERT_EQ(lastErrorCode(), status);
      ASSERT_FALSE(lastErrorText().empty());
      ASSERT_LE(status, -2000);
      ASSERT_GE(status, -2038);
    }
  }
  // More than 1000 calls and some failures, but not only failures. At least one change
  // notification must have reached countChange.
  EXPECT_GT(calls, 1000u);
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, calls);
  EXPECT_GT(changes, 0u);
  EXPECT_PH_OK(phCallbackDelete(callback, 1));
  // The tree is still intact or was built anew; either way it answers.
  tree.rebuildIfDamaged();
  // After the rebuild, index 1 of known is always the "i" property.
  EXPECT_EQ(queryIntOrDie(tree.known()[1], PH_QUERY_TYPE), static_cast<uint32_t>(PH_CT_PROP_INT32));
}

}  // namespace
}  // namespace kt::ph::test
