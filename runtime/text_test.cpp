/*
 * Checks the text operations at their edges: empty texts, byte 0 and bytes above 127, positions
 * past the end, and the 32750-byte limit. Operations that build a text run from tables of rows,
 * each row holding a call with its expected text or error number, and go through one shared check.
 * Errors are observed by running a call in a wrapper that turns a raised RunError into plain
 * values. The last test makes storage run out through a global flag, which has to be off again
 * before the next expectation runs.
 */
#include "runtime/text.h"

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "runtime/testing/allocation.h"

namespace rt {
namespace {

using namespace std::string_literals;

struct Raised {
  int number = 0;  // 0 when nothing was raised
  std::uint_least32_t point = 0;
};

// Only RunError is caught; any other exception passes through and fails the test in GoogleTest.
Raised raisedBy(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RunError& e) {
    return {e.number(), e.point()};
  }
  return {};
}

// One call of an operation that makes a text: its text, or its error.
struct MadeText {
  const char* what;
  std::function<Text()> make;
  // Compared only when error is 0, so rows that expect an error leave it empty.
  Text text;
  int error = 0;
};

void expectMade(const MadeText& c) {
  // Puts the row's name in a failure message, since the failing line here is the same for every
  // row.
  SCOPED_TRACE(c.what);
  if (c.error == 0) {
    EXPECT_EQ(c.make(), c.text);
  } else {
    // The made text is dropped. A call that raises nothing yields 0, which differs from the
    // expected number and fails.
    EXPECT_EQ(raisedBy([&] { c.make(); }).number, c.error);
  }
}

TEST(TextSubstring, TakesWhatLiesWithinTheText) {
  const Text abc = "abc";
  // The s suffix on the byte-value row keeps its leading byte 0; a plain literal converted to a
  // Text would end there and be empty.
  const MadeText cases[] = {
      {"from the start", [&] { return substring(abc, 1, 2); }, "ab"},
      {"whole", [&] { return substring(abc, 1, 3); }, "abc"},
      {"middle", [&] { return substring(abc, 2, 1); }, "b"},
      {"running past the end", [&] { return substring(abc, 3, 5); }, "c"},
      {"just beyond the end", [&] { return substring(abc, 4, 1); }, ""},
      {"far beyond the end", [&] { return substring(abc, 9, 1); }, ""},
      {"largest arguments", [&] { return substring(abc, 32767, 32767); }, ""},
      {"length 0", [&] { return substring(abc, 1, 0); }, ""},
      {"of the empty text", [] { return substring("", 1, 1); }, ""},
      {"every byte value", [] { return substring("\0\x80\xff"s, 2, 2); }, "\x80\xff"},
      {"start 0", [&] { return substring(abc, 0, 1); }, "", 5},
      {"negative start", [&] { return substring(abc, -1, 1); }, "", 5},
      {"negative length", [&] { return substring(abc, 1, -1); }, "", 5},
  };
  for (const MadeText& c : cases) expectMade(c);
}

TEST(TextRightPart, TakesTheLastBytes) {
  const MadeText cases[] = {
      {"more than there is", [] { return rightPart("ab", 5); }, "ab"},
      {"last digit", [] { return rightPart(" 17", 1); }, "7"},
      {"exactly all", [] { return rightPart("ab", 2); }, "ab"},
      {"none", [] { return rightPart("ab", 0); }, ""},
      {"of the empty text", [] { return rightPart("", 3); }, ""},
      {"negative count", [] { return rightPart("ab", -1); }, "", 5},
  };
  for (const MadeText& c : cases) expectMade(c);
}

TEST(TextRepeatChar, CopiesOneByteUpToTheTextLimit) {
  // 32751 and 32767 still fit the 16-bit count, so these rows reach the length limit and give 15,
  // unlike the negative count, which gives 5.
  const MadeText cases[] = {
      {"a line of spaces", [] { return repeatChar(79, 32); }, Text(79, ' ')},
      {"none", [] { return repeatChar(0, 65); }, ""},
      {"byte 0", [] { return repeatChar(2, 0); }, "\0\0"s},
      {"byte 255", [] { return repeatChar(2, 255); }, "\xff\xff"},
      {"the longest text", [] { return repeatChar(32750, 32); }, Text(32750, ' ')},
      {"one byte too long", [] { return repeatChar(32751, 32); }, "", 15},
      {"largest count", [] { return repeatChar(32767, 32); }, "", 15},
      {"code above 255", [] { return repeatChar(3, 256); }, "", 5},
      {"negative code", [] { return repeatChar(3, -1); }, "", 5},
      {"negative count", [] { return repeatChar(-1, 32); }, "", 5},
  };
  for (const MadeText& c : cases) expectMade(c);
}

TEST(TextLength, CountsEveryByte) {
  EXPECT_EQ(textLength(""), 0);
  EXPECT_EQ(textLength("a\0b\r\n"s), 5);
  EXPECT_EQ(textLength(Text(32750, '\xff')), 32750);
}

TEST(TextOverlay, ReplacesInPlaceWithoutChangingTheLength) {
  struct Case {
    std::int16_t start;
    std::int16_t length;
    Text t;
    Text result;
  };
  // In the last row "def" is a separate literal because a hex escape takes every hex digit that
  // follows it: "\xffdef" would be read as one oversized escape.
  const Case cases[] = {
      {3, 10, "XY", "abXYef"},                           // t is the limit
      {5, 10, "WXYZ", "abcdWX"},                         // the end of v is the limit
      {1, 2, "WXYZ", "WXcdef"},                          // length is the limit
      {6, 1, "Z", "abcdeZ"},     {7, 1, "Z", "abcdef"},  // beyond the end: nothing, and no error
      {9, 1, "Z", "abcdef"},     {1, 0, "Z", "abcdef"},
      {2, 3, "", "abcdef"},      {2, 2, "\0\xff"s, "a\0\xff"s + "def"},
  };
  for (const Case& c : cases) {
    // Each row needs a new text, as overlay changes it in place.
    Text v = "abcdef";
    overlay(v, c.start, c.length, c.t);
    EXPECT_EQ(v, c.result) << "start " << c.start << ", length " << c.length;
  }
}

TEST(TextOverlay, ABadStartOrLengthLeavesTheTextUntouched) {
  Text v = "abcdef";
  EXPECT_EQ(raisedBy([&] { overlay(v, 0, 1, "Z"); }).number, 5);
  EXPECT_EQ(raisedBy([&] { overlay(v, 1, -1, "Z"); }).number, 5);
  EXPECT_EQ(v, "abcdef");
}

TEST(TextOverlay, FromTheTextItselfUsesItsOldBytes) {
  Text v = "abcdef";
  // Four bytes fit from position 3, so "abcd" replaces "cdef". Copying byte by byte from the front
  // would reread bytes already replaced and give "ababab".
  overlay(v, 3, 10, v);
  EXPECT_EQ(v, "ababcd");
}

TEST(TextCompare, OrdersByUnsignedBytesThenLength) {
  struct Case {
    Text a;
    Text b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"ab", "abc", std::strong_ordering::less},  // a prefix comes first
      {"B", "a", std::strong_ordering::less},     // no case folding
      {"a", "a ", std::strong_ordering::less},    // trailing blanks count
      {"", "", std::strong_ordering::equal},
      {"", "a", std::strong_ordering::less},
      {"abc", "abd", std::strong_ordering::less},
      {"b", "abc", std::strong_ordering::greater},      // the first difference decides
      {"\x80", "\x7f", std::strong_ordering::greater},  // bytes are unsigned
      {"a\0"s, "a", std::strong_ordering::greater},     // byte 0 is a byte like any other
      {"a\0b"s, "a\0b"s, std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " against " + ::testing::PrintToString(c.b));
    EXPECT_EQ(compareText(c.a, c.b), c.order);
    // Swapping the operands must flip less and greater and keep equal, so each row checks both
    // directions.
    const std::strong_ordering reversed = std::is_lt(c.order)   ? std::strong_ordering::greater
                                          : std::is_gt(c.order) ? std::strong_ordering::less
                                                                : std::strong_ordering::equal;
    EXPECT_EQ(compareText(c.b, c.a), reversed);
  }
}

TEST(TextAssign, StoresACopy) {
  Text source = "record one";
  Text v = "old";
  assignText(v, source);
  overlay(source, 1, 6, "RECORD");  // a later change of the source...
  source += " refilled";
  EXPECT_EQ(v, "record one");  // ...leaves the copy as it was

  // Assigning a text to itself must not lose its bytes.
  assignText(v, v);
  EXPECT_EQ(v, "record one");
  // A temporary selects the overload that takes the text over, here at the greatest length
  // allowed.
  assignText(v, Text(32750, 'x'));
  EXPECT_EQ(v.size(), 32750U);
}

TEST(TextAssign, TooLongATextLeavesTheTargetAndNamesTheCaller) {
  Text v = "kept";
  // Passed explicitly so that the error carries this line; the default argument would record the
  // line of the call inside the lambda.
  const Where here = Where::current();
  const Raised raised = raisedBy([&] { assignText(v, Text(32751, 'x'), here); });
  EXPECT_EQ(raised.number, 15);
  EXPECT_EQ(raised.point, here.line());
  EXPECT_EQ(v, "kept");
}

TEST(TextCheckLength, AllowsUpTo32750Bytes) {
  EXPECT_EQ(raisedBy([] { checkTextLength(32750); }).number, 0);
  EXPECT_EQ(raisedBy([] { checkTextLength(32751); }).number, 15);
}

// Texts longer than the in-place buffer of a string need storage.
TEST(TextStorage, NoStorageForANewTextIsError14) {
  const Text longer(100, 'q');
  Text v = "kept";
  const auto refused = [](const std::function<void()>& operation) {
    // The std::function was already built by the caller, so only the operation itself runs while
    // the flag is set. It is cleared before returning so that the expectations can allocate.
    test::refuseAllocation = true;
    const int number = raisedBy(operation).number;
    test::refuseAllocation = false;
    return number;
  };
  EXPECT_EQ(refused([&] { substring(longer, 1, 100); }), 14);
  EXPECT_EQ(refused([&] { rightPart(longer, 100); }), 14);
  EXPECT_EQ(refused([] { repeatChar(100, 32); }), 14);
  EXPECT_EQ(refused([&] { assignText(v, longer); }), 14);
  EXPECT_EQ(v, "kept");
  // The length of 4 limits the copy to the four bytes v already has, although the source holds
  // 100.
  EXPECT_EQ(refused([&] { overlay(v, 1, 4, longer); }), 0);  // in place, needs nothing
  EXPECT_EQ(v, "qqqq");
}

}  // namespace
}  // namespace rt
