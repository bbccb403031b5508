// Structs declared once and read from and written as values both ways: nested structs,
// optional fields, lists and maps, and the path a failure names.

#include "channel/typed_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("width", &Size::width), Field("height", &Size::height));
  }
};

struct Window {
  std::string title;
  int64_t id = 0;
  double scale = 1.0;
  bool visible = false;
  Size size;
  std::optional<Size> minimum;
  std::optional<std::string> icon;
  std::vector<Size> panes;
  std::map<std::string, int64_t> counters;
  std::map<int64_t, std::string> names;
  EncodableValue extra;
  static constexpr auto Fields() {
    return std::make_tuple(Field("title", &Window::title), Field("id", &Window::id),
                           Field("scale", &Window::scale), Field("visible", &Window::visible),
                           Field("size", &Window::size), Field("minimum", &Window::minimum),
                           Field("icon", &Window::icon), Field("panes", &Window::panes),
                           Field("counters", &Window::counters), Field("names", &Window::names),
                           Field("extra", &Window::extra));
  }
};

EncodableValue SizeValue(int32_t width, int32_t height) {
  return EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(width)},
                                     {EncodableValue("height"), EncodableValue(height)}});
}

// A window as the application would send it, every field present.
EncodableMap FullWindow() {
  return EncodableMap{
      {EncodableValue("title"), EncodableValue("main")},
      {EncodableValue("id"), EncodableValue(int64_t{1} << 40)},
      {EncodableValue("scale"), EncodableValue(1.5)},
      {EncodableValue("visible"), EncodableValue(true)},
      {EncodableValue("size"), SizeValue(800, 600)},
      {EncodableValue("minimum"), SizeValue(200, 100)},
      {EncodableValue("icon"), EncodableValue("app.ico")},
      {EncodableValue("panes"), EncodableValue(EncodableList{SizeValue(1, 2), SizeValue(3, 4)})},
      {EncodableValue("counters"),
       EncodableValue(EncodableMap{{EncodableValue("frames"), EncodableValue(int64_t{1} << 35)}})},
      {EncodableValue("names"),
       EncodableValue(EncodableMap{{EncodableValue(int64_t{3}), EncodableValue("three")}})},
      {EncodableValue("extra"), EncodableValue(EncodableList{EncodableValue()})},
  };
}

TEST(TypedValueTest, AStructReadsEveryKindOfField) {
  Outcome<Window> window = FromValue<Window>(EncodableValue(FullWindow()));
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(window->title, "main");
  EXPECT_EQ(window->id, int64_t{1} << 40);
  EXPECT_EQ(window->scale, 1.5);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->size.width, 800);
  EXPECT_EQ(window->size.height, 600);
  ASSERT_TRUE(window->minimum);
  EXPECT_EQ(window->minimum->width, 200);
  EXPECT_EQ(window->icon, "app.ico");
  ASSERT_EQ(window->panes.size(), 2u);
  EXPECT_EQ(window->panes[1].height, 4);
  EXPECT_EQ(window->counters, (std::map<std::string, int64_t>{{"frames", int64_t{1} << 35}}));
  EXPECT_EQ(window->names, (std::map<int64_t, std::string>{{3, "three"}}));
  EXPECT_EQ(window->extra, EncodableValue(EncodableList{EncodableValue()}));
}

// Written back, the struct gives the map it was read from: the same entries of the same widths.
TEST(TypedValueTest, AStructWritesTheMapItWasReadFrom) {
  Outcome<Window> window = FromValue<Window>(EncodableValue(FullWindow()));
  ASSERT_TRUE(window);
  EXPECT_EQ(ToValue(*window), EncodableValue(FullWindow()));
}

TEST(TypedValueTest, OptionalFieldsAreAbsentOrNullAndNulloptIsLeftOut) {
  for (bool as_null : {false, true}) {
    SCOPED_TRACE(as_null ? "null" : "absent");
    EncodableMap map = FullWindow();
    if (as_null) {
      map[EncodableValue("minimum")] = EncodableValue();
      map[EncodableValue("icon")] = EncodableValue();
    } else {
      map.erase(EncodableValue("minimum"));
      map.erase(EncodableValue("icon"));
    }
    Outcome<Window> window = FromValue<Window>(EncodableValue(map));
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_FALSE(window->minimum);
    EXPECT_FALSE(window->icon);
    const EncodableValue written = ToValue(*window);
    const auto& written_map = std::get<EncodableMap>(written);
    EXPECT_EQ(written_map.count(EncodableValue("minimum")), 0u);
    EXPECT_EQ(written_map.count(EncodableValue("icon")), 0u);
    EXPECT_EQ(written_map.size(), FullWindow().size() - 2);
  }
}

TEST(TypedValueTest, TheFirstFailureNamesItsPath) {
  const struct {
    const char* name;
    const char* key;
    std::optional<EncodableValue> entry;  // none: the entry removed
    std::string message;
  } cases[] = {
      {"a missing field", "title", std::nullopt, "title: expected a string, got nothing"},
      {"a null field", "id", EncodableValue(), "id: expected an integer, got null"},
      {"a nested field", "size",
       EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(int64_t{1} << 31)}}),
       "size.width: expected a 32-bit integer, got the integer 2147483648"},
      {"a nested missing field", "minimum",
       EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(1)}}),
       "minimum.height: expected a 32-bit integer, got nothing"},
      {"a list element", "panes", EncodableValue(EncodableList{SizeValue(1, 2), EncodableValue(3)}),
       "panes[1]: expected a map, got the integer 3"},
      {"a field of a list element", "panes",
       EncodableValue(EncodableList{
           EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue("1")}})}),
       "panes[0].width: expected a 32-bit integer, got the string \"1\""},
      {"a map entry", "counters",
       EncodableValue(EncodableMap{{EncodableValue("frames"), EncodableValue(false)}}),
       "counters.frames: expected an integer, got false"},
      {"an integer map key", "names",
       EncodableValue(EncodableMap{{EncodableValue(9), EncodableValue(9)}}),
       "names[9]: expected a string, got the integer 9"},
      {"a list of the wrong kind", "panes", EncodableValue(std::vector<double>{1.0}),
       "panes: expected a list, got a list of 1 doubles"},
      {"the struct itself", "size", EncodableValue("800x600"),
       "size: expected a map, got the string \"800x600\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EncodableMap map = FullWindow();
    if (test.entry) {
      map[EncodableValue(test.key)] = *test.entry;
    } else {
      map.erase(EncodableValue(test.key));
    }
    Outcome<Window> window = FromValue<Window>(EncodableValue(map));
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error(), (Error{"bad_arguments", test.message, std::nullopt}));
  }
}

TEST(TypedValueTest, TheRootIsNamedWhenItIsWhatFails) {
  EXPECT_EQ(FromValue<Size>(EncodableValue(3), "arguments").error().message,
            "arguments: expected a map, got the integer 3");
  EXPECT_EQ(
      FromValue<std::vector<Size>>(EncodableValue(EncodableList{EncodableValue()}), "arguments")
          .error()
          .message,
      "arguments[0]: expected a map, got null");
  EXPECT_EQ(FromValue<std::vector<int32_t>>(EncodableValue(std::vector<int32_t>{5})).value(),
            std::vector<int32_t>{5});
}

// Written straight to bytes, a struct gives the bytes of the value ToValue makes of it.
TEST(TypedValueTest, WriteTypedWritesTheBytesOfToValue) {
  Outcome<Window> full = FromValue<Window>(EncodableValue(FullWindow()));
  ASSERT_TRUE(full);
  Window sparse = *full;
  sparse.minimum.reset();
  sparse.icon.reset();
  sparse.panes.clear();
  const struct {
    const char* name;
    Window window;
  } cases[] = {{"every field", *full}, {"nullopt fields and an empty list", sparse}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<uint8_t> typed;
    flutter::ByteBufferStreamWriter typed_writer(&typed);
    WriteTyped(test.window, &typed_writer);
    std::vector<uint8_t> value;
    flutter::ByteBufferStreamWriter value_writer(&value);
    flutter::StandardCodecSerializer::GetInstance().WriteValue(ToValue(test.window), &value_writer);
    EXPECT_EQ(typed, value);
  }
}

TEST(TypedValueTest, IntegersKeepTheirDeclaredWidthWhenWritten) {
  EXPECT_EQ(ToValue(int32_t{5}), EncodableValue(5));
  EXPECT_EQ(ToValue(int64_t{5}), EncodableValue(int64_t{5}));
  EXPECT_EQ(ToValue(std::optional<int32_t>()), EncodableValue());
  EXPECT_EQ(ToValue(std::vector<int64_t>{1}),
            EncodableValue(EncodableList{EncodableValue(int64_t{1})}));
}

}  // namespace
}  // namespace velmoran
