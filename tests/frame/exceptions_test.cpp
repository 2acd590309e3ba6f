// The exception family and the translator of component-tree status codes.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "frame/exceptions.h"
#include "ktPropHandling.h"

namespace {

// The class tree. Handlers catch a group by its intermediate class, so every
// class must sit below the group it belongs to; the root stays outside the
// standard exception family.
template <typename Base, typename... Derived>
constexpr bool allDerive = (std::is_base_of<Base, Derived>::value && ...);

// Ekt does not derive from std::exception, so a catch (const std::exception&) handler does not
// catch this family; handlers have to name kt::Ekt or one of its groups.
static_assert(!std::is_base_of<std::exception, kt::Ekt>::value, "Ekt is not a std::exception");
// The virtual destructor lets an object of any derived class be destroyed correctly through an Ekt
// pointer.
static_assert(std::has_virtual_destructor<kt::Ekt>::value, "Ekt is destroyed through its base");
// Exception objects can be copied on throw and catch, and CopiesCarryMessageAndCode below relies
// on copy assignment.
static_assert(std::is_copy_constructible<kt::Ekt>::value && std::is_copy_assignable<kt::Ekt>::value,
              "the family is copyable");
// allDerive folds is_base_of over the whole pack, so the build fails as soon as any one listed
// class leaves its group.
static_assert(allDerive<kt::Ekt, kt::EComponent, kt::EPropertyHandling, kt::EDeviceManager, kt::EDriver>,
              "groups below the root");
static_assert(allDerive<kt::EComponent, kt::ENotAList, kt::ENotAProperty, kt::ENotAMethod,
                        kt::ENoReadRights, kt::ENoWriteRights, kt::ENoModifySizeRights,
                        kt::EIncompatibleComponents, kt::EProperty, kt::EPropertyList, kt::EMethod>,
              "component failures");
// EProperty itself sits below EComponent, so an EComponent handler also catches every one of these
// property classes.
static_assert(allDerive<kt::EProperty, kt::EInvalidValue, kt::ETranslationTableCorrupted,
                        kt::EValIDOutOfBounds, kt::ETranslationTableNotDefined, kt::EInvalidValueType,
                        kt::EValTooLarge, kt::EValTooSmall, kt::EValidationFailed>,
              "property failures");
static_assert(allDerive<kt::EPropertyList, kt::EComponentNotFound, kt::EInvalidListID,
                        kt::EComponentIDInvalid, kt::EListEntryOccupied, kt::EComponentHasOwnerAlready,
                        kt::EComponentAlreadyRegistered, kt::ECantAccessData, kt::ECantRegisterComponent>,
              "list failures");
static_assert(allDerive<kt::EMethod, kt::EMethodPtrInvalid, kt::EInvalidParameterList>, "method failures");
static_assert(allDerive<kt::EPropertyHandling, kt::EUnsupportedParameter, kt::ESizeMismatch,
                        kt::EImplementationMissing, kt::EInvalidInputParameter, kt::EInputBufferTooSmall,
                        kt::EWrongParamCount, kt::EUnsupportedOperation, kt::ECantSerializeData,
                        kt::EInvalidFileContent, kt::ECantAllocateNewList>,
              "failures in the use of the component-tree library");
// Keeping the groups apart means a handler for component failures does not catch failures in the
// use of the library.
static_assert(!std::is_base_of<kt::EComponent, kt::EPropertyHandling>::value, "separate groups");
static_assert(allDerive<kt::EDeviceManager, kt::EExportedSymbolNotFound, kt::ENewerDriverRequired>,
              "device-manager failures");
static_assert(allDerive<kt::EDriver, kt::ELibraryNotFound, kt::EFeatureNotAvailable>, "driver failures");

// kComponent is both the name given to the property in SetUp and the name the translator is
// expected to put into its messages.
constexpr const char* kComponent = "ExposureTime";
// The percent sign would be changed if the translator formatted the last-error text instead of
// copying it.
constexpr const char* kLastError = "text of the last error, 100% verbatim";

// A property named kComponent in a free-standing list, and a known last
// error, so that every message the translator builds is predictable.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(phListCreate(&list_, "TranslatorTestList", 0, 0, PH_FLAG_OWNER), 0);
    // component_ is an in-out argument: it goes in holding the position PH_POS_APPEND and is
    // afterwards used as the property's handle.
    component_ = PH_POS_APPEND;
    ASSERT_EQ(phPropCreate(list_, kComponent, PH_VT_INT32, PH_CF_READ | PH_CF_WRITE, 1, nullptr,
                           &component_, PH_FLAG_OWNER),
              0);
    // A known last error lets the cases whose message is kPassed be compared exactly; the code
    // stored with it plays no part in the comparisons.
    phSetLastError(-2099, kLastError);
  }
  // The list is deleted after each test and rebuilt by SetUp, so every test starts from a fresh
  // property.
  void TearDown() override { phListDelete(list_, PH_FLAG_OWNER); }

  HOBJ list_ = INVALID_ID;
  HOBJ component_ = INVALID_ID;
};

// Comparing typeid values matches only the exact dynamic type; a dynamic_cast would accept derived
// classes, so every case expecting plain Ekt would pass for any class in the family.
template <typename E>
bool exactly(const kt::Ekt& e) {
  return typeid(e) == typeid(E);
}

struct StatusCase {
  int status;
  const char* className;
  // The expected class is held as a function pointer because a type cannot be stored in an array
  // entry; className only labels the failure message.
  bool (*isExpectedClass)(const kt::Ekt&);
  std::string message;
};

// Statuses without a class of their own are expected as a plain Ekt carrying this message.
const std::string kUnknown =
    std::string("unknown errorCode occurred during processing of component ") + kComponent;
const std::string kNamed = kComponent;
// kPassed marks the statuses whose message is the last-error text, taken over unchanged.
const std::string kPassed = kLastError;

// Every status from -2000 to -2038 and two outside that range.
const StatusCase kStatusCases[] = {
    {-2000, "ENotAList", &exactly<kt::ENotAList>,
     "Component '" + kNamed + "' is not a list. Unable to perform list operation."},
    {-2001, "ENotAProperty", &exactly<kt::ENotAProperty>,
     "Component '" + kNamed + "' is not a property. Unable to perform property operation."},
    {-2002, "ENotAMethod", &exactly<kt::ENotAMethod>,
     "Component '" + kNamed + "' is not a method. Unable to perform function call operation."},
    {-2003, "ENoReadRights", &exactly<kt::ENoReadRights>,
     "No read rights for component '" + kNamed + "'"},
    {-2004, "ENoWriteRights", &exactly<kt::ENoWriteRights>, kPassed},
    {-2005, "ENoModifySizeRights", &exactly<kt::ENoModifySizeRights>,
     "Component '" + kNamed + "' size is fixed and therefore can't be modified"},
    {-2006, "EIncompatibleComponents", &exactly<kt::EIncompatibleComponents>, kPassed},
    {-2007, "Ekt", &exactly<kt::Ekt>, kUnknown},
    {-2008, "EUnsupportedParameter", &exactly<kt::EUnsupportedParameter>, "Unsupported parameter"},
    {-2009, "ESizeMismatch", &exactly<kt::ESizeMismatch>, kPassed},
    {-2010, "EImplementationMissing", &exactly<kt::EImplementationMissing>, kPassed},
    {-2011, "Ekt", &exactly<kt::Ekt>, kUnknown},
    {-2012, "EInvalidValue", &exactly<kt::EInvalidValue>, kPassed},
    {-2013, "ETranslationTableCorrupted", &exactly<kt::ETranslationTableCorrupted>,
     kNamed + ": Translation table corrupted"},
    {-2014, "EValIDOutOfBounds", &exactly<kt::EValIDOutOfBounds>, kPassed},
    {-2015, "ETranslationTableNotDefined", &exactly<kt::ETranslationTableNotDefined>,
     "Translation table hasn't been defined for property " + kNamed},
    {-2016, "EInvalidValueType", &exactly<kt::EInvalidValueType>,
     "Property '" + kNamed + "' does not support this value type"},
    {-2017, "EValTooLarge", &exactly<kt::EValTooLarge>, kPassed},
    {-2018, "EValTooSmall", &exactly<kt::EValTooSmall>, kPassed},
    {-2019, "EComponentNotFound", &exactly<kt::EComponentNotFound>, kPassed},
    {-2020, "EInvalidListID", &exactly<kt::EInvalidListID>, kPassed},
    {-2021, "EComponentIDInvalid", &exactly<kt::EComponentIDInvalid>, kPassed},
    {-2022, "EListEntryOccupied", &exactly<kt::EListEntryOccupied>, "List entry occupied already"},
    {-2023, "EComponentHasOwnerAlready", &exactly<kt::EComponentHasOwnerAlready>, kPassed},
    {-2024, "EComponentAlreadyRegistered", &exactly<kt::EComponentAlreadyRegistered>, kPassed},
    {-2025, "ECantAccessData", &exactly<kt::ECantAccessData>, kPassed},
    {-2026, "EMethodPtrInvalid", &exactly<kt::EMethodPtrInvalid>,
     "The function pointer for Method '" + kNamed + "' is invalid"},
    {-2027, "EInvalidParameterList", &exactly<kt::EInvalidParameterList>, kPassed},
    {-2028, "Ekt", &exactly<kt::Ekt>, kUnknown},
    {-2029, "EInvalidInputParameter", &exactly<kt::EInvalidInputParameter>, kPassed},
    {-2030, "Ekt", &exactly<kt::Ekt>, kUnknown},
    {-2031, "EInputBufferTooSmall", &exactly<kt::EInputBufferTooSmall>,
     "The user supplied input buffer was too small for the result while accessing component " +
         kNamed},
    {-2032, "EWrongParamCount", &exactly<kt::EWrongParamCount>, kPassed},
    {-2033, "EUnsupportedOperation", &exactly<kt::EUnsupportedOperation>,
     "The component '" + kNamed + "' does not support this operation"},
    {-2034, "ECantSerializeData", &exactly<kt::ECantSerializeData>,
     "No serialize rights for list '" + kNamed + "'"},
    {-2035, "EInvalidFileContent", &exactly<kt::EInvalidFileContent>, kPassed},
    {-2036, "ECantAllocateNewList", &exactly<kt::ECantAllocateNewList>,
     "Cannot allocate a new list until an old one has been deleted"},
    {-2037, "ECantRegisterComponent", &exactly<kt::ECantRegisterComponent>, kPassed},
    // The translator hands this class the last-error text, which the class
    // then quotes in place of a property name.
    {-2038, "EValidationFailed", &exactly<kt::EValidationFailed>,
     "The assigned value doesn't pass the validation test for property '" + kPassed + "'"},
    {-1, "Ekt", &exactly<kt::Ekt>, kUnknown},
    {-2100, "Ekt", &exactly<kt::Ekt>, kUnknown},
};

TEST_F(TranslatorTest, EveryStatusRaisesItsClassWithItsCodeAndMessage) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.status);
    try {
      // ADD_FAILURE records a return without leaving the loop, so the remaining statuses are still
      // checked; the exception must keep the status it was given as its code.
      kt::throwForStatus(component_, c.status);
      ADD_FAILURE() << "throwForStatus returned";
    } catch (const kt::Ekt& e) {
      // typeid(e).name() is implementation-defined and often mangled; it serves only as the
      // diagnostic.
      EXPECT_TRUE(c.isExpectedClass(e)) << "expected " << c.className << ", got " << typeid(e).name();
      EXPECT_EQ(e.getErrorCode(), c.status);
      EXPECT_EQ(e.getMessage(), c.message);
    }
  }
}

TEST_F(TranslatorTest, AFailingNameQueryRaisesTheQuerysOwnStatus) {
  // A handle in the same list whose slot is empty: the name query fails.
  const HOBJ missing = (component_ & 0xFFFF0000u) | 0x1234u;
  CompParam ignored{};
  const int queryStatus = phCompGetParam(missing, PH_QUERY_NAME, nullptr, 0, &ignored, 1, PH_FLAG_OWNER);
  ASSERT_NE(queryStatus, 0);
  // The text is read right after the failing query, before any other call can set a new last
  // error.
  const std::string queryMessage = kt::lastErrorText();

  try {
    // Although PH_NOT_A_LIST is passed in, the message for this status needs the component's name,
    // so the failing name query's own status and message come out in its place.
    kt::throwForStatus(missing, PH_NOT_A_LIST);
    ADD_FAILURE() << "throwForStatus returned";
  } catch (const kt::Ekt& e) {
    EXPECT_EQ(e.getErrorCode(), queryStatus);
    EXPECT_EQ(e.getMessage(), queryMessage);
  }
  try {
    // componentName raises the failing query's status rather than returning an empty name.
    kt::componentName(missing);
    ADD_FAILURE() << "componentName returned";
  } catch (const kt::Ekt& e) {
    EXPECT_EQ(e.getErrorCode(), queryStatus);
  }
}

// A name reader that always fails with the status it was made for.
int gNameReads = 0;
// The status is a template argument, so each instantiation is a plain function matching
// kt::ComponentNameReader; it counts its calls and leaves the name untouched.
template <int Status>
int failingNameReader(HOBJ, std::string&) {
  ++gNameReads;
  return Status;
}

struct ChainCase {
  const char* what;
  kt::ComponentNameReader reader;
  int expectedCode;
  std::string expectedMessage;
};

// The outer status PH_NOT_A_PROPERTY needs the name, so the reader runs once; its failure status
// is then translated with the last-error text in place of the name, giving ENotAList's message for
// the first case and the unknown-status message for -2030.
TEST_F(TranslatorTest, AChainOfFailingNameQueriesStopsAtTheSecondLevel) {
  // The second level must not ask for the name again (that would fail
  // again, forever); it names the component by the last-error text.
  const ChainCase cases[] = {
      {"name query fails with a status whose class needs the name",
       &failingNameReader<PH_NOT_A_LIST>, PH_NOT_A_LIST,
       "Component '" + kPassed + "' is not a list. Unable to perform list operation."},
      {"name query fails with a status without a class", &failingNameReader<-2030>, -2030,
       "unknown errorCode occurred during processing of component " + kPassed},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // gNameReads is shared across cases, so it is reset before each one; a count of 1 afterwards
    // shows that the second level did not read the name again.
    gNameReads = 0;
    try {
      kt::throwForStatus(component_, PH_NOT_A_PROPERTY, c.reader);
      ADD_FAILURE() << "throwForStatus returned";
    } catch (const kt::Ekt& e) {
      EXPECT_EQ(e.getErrorCode(), c.expectedCode);
      EXPECT_EQ(e.getMessage(), c.expectedMessage);
    }
    EXPECT_EQ(gNameReads, 1);
  }
}

TEST_F(TranslatorTest, ComponentNameReadsTheName) { EXPECT_EQ(kt::componentName(component_), kComponent); }

TEST(LastErrorText, ReturnsTheWholeTextUnchanged) {
  // The texts cover an empty string, printf conversions that must stay literal, and 5000
  // characters that must not be truncated to any fixed buffer.
  const std::string texts[] = {"", "short", "with %s and %d kept", std::string(5000, 'x')};
  for (const std::string& text : texts) {
    phSetLastError(-2122, text.c_str());
    EXPECT_EQ(kt::lastErrorText(), text);
  }
}

TEST(ExceptionFamily, CopiesCarryMessageAndCode) {
  const kt::EDeviceManager original("Device not found", DMR_DEV_NOT_FOUND);
  // The copy starts with a different message and code, so the assignment has to overwrite both for
  // the checks to pass.
  kt::EDeviceManager copy("other", 0);
  copy = original;
  EXPECT_EQ(copy.getMessage(), "Device not found");
  EXPECT_EQ(copy.getErrorCode(), DMR_DEV_NOT_FOUND);
}

TEST(ExceptionFamily, DeviceManagerClassesBuildTheirMessages) {
  // These classes build their message from the symbol and library names they are given, and each
  // sets its own DMR_* code.
  const kt::EExportedSymbolNotFound symbol("DriverInit", "libktGorse.so");
  EXPECT_EQ(symbol.getMessage(), "The symbol 'DriverInit' couldn't be found in libktGorse.so");
  EXPECT_EQ(symbol.getErrorCode(), DMR_EXPORTED_SYMBOL_NOT_FOUND);
  const kt::ENewerDriverRequired newer("libktGorse.so");
  EXPECT_EQ(newer.getMessage(),
            "A newer version of libktGorse.so is required to work with this version of the device "
            "manager.");
  EXPECT_EQ(newer.getErrorCode(), DMR_NEWER_LIBRARY_REQUIRED);
  EXPECT_EQ(kt::EInvalidListID().getMessage(), "Invalid list ID");
  // For these two classes only the code is checked; the "x" argument does not matter to the
  // result.
  EXPECT_EQ(kt::ELibraryNotFound("x").getErrorCode(), DMR_LIBRARY_NOT_FOUND);
  EXPECT_EQ(kt::EFeatureNotAvailable("x").getErrorCode(), DMR_FEATURE_NOT_AVAILABLE);
}

}  // namespace
