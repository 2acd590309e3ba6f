// Random input to every OBJ_* function: valid, stale, deleted and random
// handles, random modes and types, random counts and sizes with buffers of
// exactly the size the call is told. Each call must answer with a code of
// the error model, and nothing may be written outside the caller's
// buffers (every buffer is its own heap block of exactly its size, so the
// address sanitizer sees a write one byte beyond it).
//
// The sequence is reproducible: the seed is printed and KT_RANDOM_SEED
// replays another one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/object_tree_fixture.h"

namespace {

using kt_test::ObjectTreeTest;

void ignoreChange(int32_t, HOBJ, void*) {}
// The allocator handed to OBJ_GetSWithInplaceConstruction. It takes a malloc block of exactly size
// bytes and copies size bytes from text into it, or returns null when malloc fails.
char* copyText(const char* text, size_t size) {
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// A caller's buffer: its own heap block of exactly `size` elements, or
// null.
template <typename T>
struct Block {
  // Empty for a null buffer. size still holds the size the call is told, so a null pointer can
  // arrive with a nonzero size.
  std::unique_ptr<T[]> storage;
  size_t size = 0;
  T* get() const { return storage.get(); }
};

// Pools of handles and callbacks for the random calls, and the strings that were handed out, which
// must be freed before the tree goes away.
class RandomInput : public ObjectTreeTest {
 protected:
  std::mt19937_64 rng;
  std::vector<HOBJ> handles;
  // Starts with a fixed set and grows by every callback that OBJ_CreateCallback creates during the
  // run.
  std::vector<CallbackHandle> callbacks;
  // Strings from OBJ_GetSWithInplaceConstruction, freed by the OBJ_FreeSMemory call or else in
  // TearDown.
  std::vector<char*> handedOut;

  void SetUp() override {
    ObjectTreeTest::SetUp();
    // A property and a list, each deleted right after creation, give handles that once were valid.
    const HOBJ gone = property(list, "Gone", PH_VT_INT32, kRw, 1);
    ASSERT_EQ(phCompDelete(gone, PH_FLAG_OWNER), 0);
    HOBJ goneList = INVALID_ID;
    ASSERT_EQ(phListCreate(&goneList, "GoneList", 0, PH_CF_READ, PH_FLAG_OWNER), 0);
    ASSERT_EQ(phListDelete(goneList, PH_FLAG_OWNER), 0);
    // Live components, the two stale handles, 0, INVALID_ID, the list handle with its low twelve
    // bits set, and a number taken as a handle.
    handles = {exposure, gain,   frameCount, context, label, mode,   offsets,    blob, serial, add,
               settings, inner,  deep,       leaf,    list,  gone,   goneList,   0,    INVALID_ID,
               list | 0x0FFFu, 0x7FFE0001u};
    // One callback stays live; the other is deleted, so its handle is stale.
    CallbackHandle live = nullptr, deleted = nullptr;
    ASSERT_EQ(OBJ_CreateCallback(ctChanged, ignoreChange, nullptr, &live), 0);
    ASSERT_EQ(OBJ_CreateCallback(ctChanged, ignoreChange, nullptr, &deleted), 0);
    ASSERT_EQ(OBJ_DeleteCallback(deleted), 0);
    // A setting saved under "RandomInput", so the setting calls that pick that name have one to
    // find or delete.
    ASSERT_EQ(phSettingSave(list, "RandomInput", sfRAM, sUser, PH_FLAG_OWNER), 0);
    // Besides the live, deleted and null handles, the pool has the address of rng, which is no
    // callback, and an all-ones pointer.
    callbacks = {live, deleted, nullptr, &rng, reinterpret_cast<CallbackHandle>(~uintptr_t{0})};
  }

  void TearDown() override {
    for (char* p : handedOut) OBJ_FreeSMemory(p);
    // Deletes the live callback from SetUp.
    OBJ_DeleteCallback(callbacks[0]);
    ObjectTreeTest::TearDown();
  }

  // Keeps the low 32 bits of a 64-bit draw.
  uint32_t any32() { return static_cast<uint32_t>(rng()); }
  // True for about one draw in n.
  bool oneIn(unsigned n) { return rng() % n == 0; }
  // One time in eight any 32-bit value, otherwise a pick from the pool.
  HOBJ handle() { return oneIn(8) ? any32() : handles[rng() % handles.size()]; }
  CallbackHandle callback() { return callbacks[rng() % callbacks.size()]; }
  // Small indexes mostly, now and then any value.
  unsigned int index() { return oneIn(6) ? any32() : static_cast<unsigned int>(rng() % 6); }
  // Half the time a boundary value from the eleven in special, which the modulo 11 covers exactly;
  // otherwise any 32-bit value.
  int anyInt() {
    static const int special[] = {0, 1, 2, 3, 4, 7, -1, -2, -3, INT32_MIN, INT32_MAX};
    return oneIn(2) ? special[rng() % 11] : static_cast<int>(any32());
  }
  // 0 to 8 inclusive.
  size_t count() { return static_cast<size_t>(rng() % 9); }

  template <typename T>
  Block<T> block(size_t size) {
    Block<T> b;
    b.size = size;
    // One block in ten stays null while keeping its size.
    if (!oneIn(10)) {
      // new T[0] still gives a non-null block of zero length, so a zero-size buffer is a real
      // pointer that the sanitizer guards.
      b.storage.reset(new T[size]);
      for (size_t i = 0; i < size; ++i) b.storage[i] = T{};
    }
    return b;
  }
  // 0 to 32 characters, in steps of 4.
  Block<char> text() { return block<char>(count() * 4); }
  const char* name() {
    // Names that resolve, an empty name, a bare slash, a trailing slash, format specifiers taken
    // as plain text, and null. The ten entries match the modulo 10.
    static const char* const names[] = {"Exposure_us", "Settings/Inner", "Settings/Deep/Leaf", "/", "", "a/b/c/",
                                        "Missing",     "Settings//",     "%s%n%d",             nullptr};
    return names[rng() % 10];
  }
  // The dictionary functions: count key buffers of bufSize bytes each (some
  // null), count values.
  template <typename T>
  int dictEntries(int (*function)(HOBJ, char**, size_t, T*, unsigned int)) {
    // n is both the number of key buffers and the number of values, and it is passed as the entry
    // count.
    const size_t n = count();
    // An even key size from 0 to 16 bytes, the same for every key buffer.
    const size_t bufSize = count() * 2;
    std::vector<Block<char>> keys;
    auto keyArray = block<char*>(n);
    for (size_t i = 0; i < n; ++i) {
      keys.push_back(block<char>(bufSize));
      // When the key array itself is null, the key buffers are still made but nothing points to
      // them.
      if (keyArray.get() != nullptr) keyArray.get()[i] = keys.back().get();
    }
    auto values = block<T>(n);
    return function(handle(), keyArray.get(), bufSize, values.get(), static_cast<unsigned>(n));
  }

  const char* format() {
    // Null, empty, valid specifiers, a star width with no argument, and a trailing lone percent
    // sign.
    static const char* const formats[] = {nullptr, "", "%d", "%s", "%08.3f", "%*d", "%%", "%p", "%lld", "x%"};
    return formats[rng() % 10];
  }
};

TEST_F(RandomInput, EveryFunctionAnswersWithACodeAndStaysInItsBuffers) {
  uint64_t seed = 20261213;
  // The seed is read in base 10; text that is not a number gives 0.
  if (const char* replay = std::getenv("KT_RANDOM_SEED")) seed = std::strtoull(replay, nullptr, 10);
  rng.seed(seed);
  // The seed goes into the test report as well as onto standard output, so a failing run can be
  // replayed.
  RecordProperty("seed", std::to_string(seed));
  std::cout << "seed " << seed << std::endl;

  using Call = std::function<int()>;
  // Keyed by function name, so each entry can be counted and named in a failure.
  const std::map<std::string, Call> calls = {
      {"OBJ_CheckHandle", [&] { return OBJ_CheckHandle(handle(), anyInt()); }},
      {"OBJ_GetType", [&] { auto b = block<int>(1); return OBJ_GetType(handle(), b.get()); }},
      {"OBJ_GetFlags", [&] { auto b = block<int>(1); return OBJ_GetFlags(handle(), b.get()); }},
      {"OBJ_GetVisibility", [&] { auto b = block<int>(1); return OBJ_GetVisibility(handle(), b.get()); }},
      {"OBJ_GetRepresentation", [&] { auto b = block<int>(1); return OBJ_GetRepresentation(handle(), b.get()); }},
      {"OBJ_GetChangedCounter",
       [&] { auto b = block<unsigned>(1); return OBJ_GetChangedCounter(handle(), b.get()); }},
      {"OBJ_GetChangedCounterAttr",
       [&] { auto b = block<unsigned>(1); return OBJ_GetChangedCounterAttr(handle(), b.get()); }},
      {"OBJ_IsDefault", [&] { auto b = block<int>(1); return OBJ_IsDefault(handle(), b.get()); }},
      {"OBJ_IsConstantDefined",
       [&] { auto b = block<int>(1); return OBJ_IsConstantDefined(handle(), anyInt(), b.get()); }},
      {"OBJ_GetDictSize", [&] { auto b = block<unsigned>(1); return OBJ_GetDictSize(handle(), b.get()); }},
      {"OBJ_GetElementCount", [&] { auto b = block<unsigned>(1); return OBJ_GetElementCount(handle(), b.get()); }},
      {"OBJ_GetValCount", [&] { auto b = block<unsigned>(1); return OBJ_GetValCount(handle(), b.get()); }},
      {"OBJ_GetMaxValCount", [&] { auto b = block<unsigned>(1); return OBJ_GetMaxValCount(handle(), b.get()); }},
      {"OBJ_SetValCount", [&] { return OBJ_SetValCount(handle(), static_cast<unsigned>(count())); }},
      {"OBJ_GetFirstSibling", [&] { auto b = block<HOBJ>(1); return OBJ_GetFirstSibling(handle(), b.get()); }},
      {"OBJ_GetNextSibling", [&] { auto b = block<HOBJ>(1); return OBJ_GetNextSibling(handle(), b.get()); }},
      {"OBJ_GetLastSibling", [&] { auto b = block<HOBJ>(1); return OBJ_GetLastSibling(handle(), b.get()); }},
      {"OBJ_GetParent", [&] { auto b = block<HOBJ>(1); return OBJ_GetParent(handle(), b.get()); }},
      {"OBJ_GetFirstChild", [&] { auto b = block<HOBJ>(1); return OBJ_GetFirstChild(handle(), b.get()); }},
      {"OBJ_GetHandle", [&] { auto b = block<HOBJ>(1); return OBJ_GetHandle(handle(), name(), b.get()); }},
      {"OBJ_GetHandleEx",
       [&] { auto b = block<HOBJ>(1); return OBJ_GetHandleEx(handle(), name(), b.get(), any32() & 0x1F, anyInt()); }},
      {"OBJ_GetName", [&] { auto b = text(); return OBJ_GetName(handle(), b.get(), b.size); }},
      {"OBJ_GetDocString", [&] { auto b = text(); return OBJ_GetDocString(handle(), b.get(), b.size); }},
      {"OBJ_GetContentDesc", [&] { auto b = text(); return OBJ_GetContentDesc(handle(), b.get(), b.size); }},
      {"OBJ_GetFormatString", [&] { auto b = text(); return OBJ_GetFormatString(handle(), b.get(), b.size); }},
      {"OBJ_GetDisplayName", [&] { auto b = text(); return OBJ_GetDisplayName(handle(), b.get(), b.size); }},
      {"OBJ_GetTypeS", [&] { auto b = text(); return OBJ_GetTypeS(handle(), b.get(), b.size); }},
      {"OBJ_GetVisibilityS", [&] { auto b = text(); return OBJ_GetVisibilityS(handle(), b.get(), b.size); }},
      {"OBJ_GetRepresentationS",
       [&] { auto b = text(); return OBJ_GetRepresentationS(handle(), b.get(), b.size); }},
      {"OBJ_GetFlagsS", [&] { auto b = text(); return OBJ_GetFlagsS(handle(), format(), b.get(), b.size); }},
      {"OBJ_VisibilityToString", [&] { auto b = text(); return OBJ_VisibilityToString(anyInt(), b.get(), b.size); }},
      {"OBJ_RepresentationToString",
       [&] { auto b = text(); return OBJ_RepresentationToString(anyInt(), b.get(), b.size); }},
      {"OBJ_GetI", [&] { auto b = block<int>(1); return OBJ_GetI(handle(), b.get(), index()); }},
      {"OBJ_GetI64", [&] { auto b = block<int64_t>(1); return OBJ_GetI64(handle(), b.get(), index()); }},
      {"OBJ_GetF", [&] { auto b = block<double>(1); return OBJ_GetF(handle(), b.get(), index()); }},
      {"OBJ_GetP", [&] { auto b = block<void*>(1); return OBJ_GetP(handle(), b.get(), index()); }},
      {"OBJ_GetS", [&] { auto b = text(); return OBJ_GetS(handle(), b.get(), b.size, index()); }},
      {"OBJ_SetI", [&] { return OBJ_SetI(handle(), anyInt(), index()); }},
      {"OBJ_SetI64", [&] { return OBJ_SetI64(handle(), static_cast<int64_t>(rng()), index()); }},
      {"OBJ_SetF", [&] { return OBJ_SetF(handle(), static_cast<double>(anyInt()) / 3, index()); }},
      {"OBJ_SetP", [&] { return OBJ_SetP(handle(), reinterpret_cast<void*>(rng()), index()); }},
      {"OBJ_SetS", [&] { return OBJ_SetS(handle(), oneIn(2) ? name() : format(), index()); }},
      {"OBJ_GetIArray",
       [&] { auto b = block<int>(count()); return OBJ_GetIArray(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_GetI64Array",
       [&] { auto b = block<int64_t>(count()); return OBJ_GetI64Array(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_GetFArray",
       [&] { auto b = block<double>(count()); return OBJ_GetFArray(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_SetIArray",
       [&] { auto b = block<int>(count()); return OBJ_SetIArray(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_SetI64Array",
       [&] { auto b = block<int64_t>(count()); return OBJ_SetI64Array(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_SetFArray",
       [&] { auto b = block<double>(count()); return OBJ_SetFArray(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_GetIDictEntry",
       [&] { auto t = text(); auto v = block<int>(1); return OBJ_GetIDictEntry(handle(), t.get(), t.size, v.get(), index()); }},
      {"OBJ_GetI64DictEntry",
       [&] { auto t = text(); auto v = block<int64_t>(1); return OBJ_GetI64DictEntry(handle(), t.get(), t.size, v.get(), index()); }},
      {"OBJ_GetFDictEntry",
       [&] { auto t = text(); auto v = block<double>(1); return OBJ_GetFDictEntry(handle(), t.get(), t.size, v.get(), index()); }},
      {"OBJ_GetIDictEntries", [&] { return dictEntries<int>(OBJ_GetIDictEntries); }},
      {"OBJ_GetI64DictEntries", [&] { return dictEntries<int64_t>(OBJ_GetI64DictEntries); }},
      {"OBJ_GetFDictEntries", [&] { return dictEntries<double>(OBJ_GetFDictEntries); }},
      {"OBJ_GetBinary",
       [&] { auto b = block<unsigned char>(count()); return OBJ_GetBinary(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_GetBinaryEx",
       [&] {
         auto b = block<unsigned char>(count());
         auto s = block<unsigned>(1);
         // The in/out size is told the buffer's size, and only when the size pointer itself is not
         // null.
         if (s.get() != nullptr) *s.get() = static_cast<unsigned>(b.size);
         return OBJ_GetBinaryEx(handle(), b.get(), s.get(), index());
       }},
      {"OBJ_SetBinary",
       [&] { auto b = block<unsigned char>(count()); return OBJ_SetBinary(handle(), b.get(), static_cast<unsigned>(b.size), index()); }},
      {"OBJ_GetBinaryBufferSize",
       [&] { auto b = block<unsigned>(1); return OBJ_GetBinaryBufferSize(handle(), b.get(), index()); }},
      {"OBJ_GetBinaryBufferMaxSize",
       [&] { auto b = block<unsigned>(1); return OBJ_GetBinaryBufferMaxSize(handle(), b.get()); }},
      {"OBJ_GetSFormatted",
       [&] { auto b = text(); return OBJ_GetSFormatted(handle(), b.get(), b.size, format(), index()); }},
      {"OBJ_GetSFormattedEx",
       [&] {
         auto b = text();
         auto s = block<size_t>(1);
         if (s.get() != nullptr) *s.get() = b.size;
         return OBJ_GetSFormattedEx(handle(), b.get(), s.get(), format(), index());
       }},
      {"OBJ_GetSArrayFormatted",
       [&] { auto b = text(); return OBJ_GetSArrayFormatted(handle(), b.get(), b.size, format(), format(), index(), index(), any32()); }},
      {"OBJ_GetSArrayFormattedEx",
       [&] {
         auto b = text();
         auto s = block<size_t>(1);
         if (s.get() != nullptr) *s.get() = b.size;
         return OBJ_GetSArrayFormattedEx(handle(), b.get(), s.get(), format(), format(), index(), index(), any32());
       }},
      {"OBJ_GetSWithInplaceConstruction",
       [&] {
         auto r = block<char*>(1);
         // anyInt() % 9 keeps the sign of a negative draw, so the query runs from -8 to 8. The
         // allocator is copyText or null, half and half.
         const int status = OBJ_GetSWithInplaceConstruction(handle(), static_cast<TOBJ_StringQuery>(anyInt() % 9),
                                                            r.get(), oneIn(2) ? copyText : nullptr, rng(), index());
         // Whatever string was handed out is recorded so it is freed later.
         if (r.get() != nullptr && *r.get() != nullptr) handedOut.push_back(*r.get());
         return status;
       }},
      {"OBJ_FreeSMemory",
       [&] {
         char* p = nullptr;
         // Frees the newest handed-out string. When there is none it passes null, which
         // OBJ_FreeSMemory accepts with success.
         if (!handedOut.empty()) {
           p = handedOut.back();
           handedOut.pop_back();
         }
         return OBJ_FreeSMemory(p);
       }},
      {"OBJ_GetSParamList", [&] { auto b = text(); return OBJ_GetSParamList(handle(), b.get(), b.size); }},
      {"OBJ_RemoveVal", [&] { return OBJ_RemoveVal(handle(), index()); }},
      {"OBJ_RestoreDefault", [&] { return OBJ_RestoreDefault(handle()); }},
      {"OBJ_CreateCallback",
       [&] {
         auto h = block<CallbackHandle>(1);
         // Type 0 two times in three, any int otherwise, and a null function one time in eight.
         const int status = OBJ_CreateCallback(static_cast<TCallbackType>(oneIn(3) ? anyInt() : 0),
                                               oneIn(8) ? nullptr : ignoreChange, nullptr, h.get());
         // Status 0 is only reached with a non-null phCallback, since a null one is refused, so h
         // holds the new callback there.
         if (status == 0) callbacks.push_back(*h.get());
         return status;
       }},
      {"OBJ_DeleteCallback", [&] { return OBJ_DeleteCallback(callback()); }},
      {"OBJ_AttachCallback", [&] { return OBJ_AttachCallback(handle(), callback()); }},
      {"OBJ_DetachCallback", [&] { return OBJ_DetachCallback(handle(), callback()); }},
      {"OBJ_IsSettingAvailable",
       [&] { return OBJ_IsSettingAvailable(oneIn(2) ? "RandomInput" : name(), anyInt(), static_cast<TScope>(anyInt())); }},
      {"OBJ_DeleteSetting",
       [&] { return OBJ_DeleteSetting(oneIn(2) ? "RandomInput" : name(), anyInt(), static_cast<TScope>(anyInt())); }},
      {"OBJ_Execute",
       [&] {
         // Null, empty, two numbers apart, two numbers with a comma, non-numbers, a large value,
         // and too many values. The delimiters are null or ", ".
         static const char* const params[] = {nullptr, "", "1 2", "1,2", "x y", "0x7FFFFFFF 1", "1 2 3"};
         auto r = block<int>(1);
         return OBJ_Execute(handle(), params[rng() % 7], oneIn(2) ? nullptr : ", ", r.get());
       }},
      {"OBJ_GetSelectedFeatures",
       [&] {
         // The count told is the block's size, even when the block is null.
         auto f = block<HOBJ>(count());
         auto n = block<unsigned>(1);
         return OBJ_GetSelectedFeatures(handle(), static_cast<unsigned>(f.size), f.get(), n.get());
       }},
      {"OBJ_GetSelectingFeatures",
       [&] {
         auto f = block<HOBJ>(count());
         auto n = block<unsigned>(1);
         return OBJ_GetSelectingFeatures(handle(), static_cast<unsigned>(f.size), f.get(), n.get());
       }},
  };

  // std::map has no random access, so pointers to its entries are gathered to pick one by index.
  std::vector<const std::pair<const std::string, Call>*> table;
  for (const auto& entry : calls) table.push_back(&entry);
  std::map<std::string, int> reached;
  for (int i = 0; i < 6000; ++i) {
    const auto& entry = *table[rng() % table.size()];
    const int status = entry.second();
    ++reached[entry.first];
    // Zero or a code from -2000 to -2199. The first other answer stops the test and reports the
    // function, the call number and the seed.
    ASSERT_TRUE(status == 0 || (status <= -2000 && status >= -2199))
        << entry.first << " answered " << status << " at call " << i << " (seed " << seed << ")";
  }
  // Every function must have been drawn at least once in this sequence.
  EXPECT_EQ(reached.size(), calls.size());
  // Pins the size of the table, so a function added to or dropped from the map fails here until
  // the count is updated.
  EXPECT_EQ(calls.size(), 77u);
}

}  // namespace
