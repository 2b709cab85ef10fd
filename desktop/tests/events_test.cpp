/*
 * Checks how a surface is read from JSON and how a Presentation answers whoever asked for it. A
 * surface may arrive as a bare string or as an object such as {"panel":null}, and only the exact
 * spelling counts. Delivery fulfils the promise held in the reply and then empties the reply, so a
 * repeated call has nothing left to answer.
 */
#include "desktop/events.h"

#include <gtest/gtest.h>

namespace orvel::desktop {
namespace {

TEST(Surface, ReadsItsThreeNamesOnly) {
  struct Case {
    std::string_view json;
    std::optional<Surface> expected;
  } cases[] = {
      {R"("main")", Surface::main},
      {R"("quick-add")", Surface::quick_add},
      {R"("panel")", Surface::panel},
      {R"({"panel":null})", Surface::panel},
      {R"("quick_add")", {}},
      {R"("Main")", {}},
      {R"("")", {}},
      {R"({"main":1})", {}},
      {R"({"main":null,"panel":null})", {}},
      {R"(0)", {}},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value());
    auto got = read_surface(*value);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.expected);
      // The name written out must read back as the same surface, so the two functions cannot drift
      // apart.
      EXPECT_EQ(read_surface(json::Value(surface_name(*got))), got);
    } else {
      EXPECT_FALSE(got.has_value()) << c.json;
    }
  }
}

TEST(Presentation, TellsTheSenderWhichPageGotIt) {
  std::promise<std::string> sender;
  // Taken before the promise moves into the event, since a moved-from promise can no longer give a
  // future.
  auto receiver = sender.get_future();
  UiEvent event{UiEvent::Present{Surface::quick_add, Presentation{std::move(sender), json::Value::object(), "orvel:quick-add"}}};
  auto& present = std::get<UiEvent::Present>(event.value);
  present.presentation.delivered("0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(present.presentation.reply.has_value());
  EXPECT_EQ(receiver.get(), "0123456789abcdef0123456789abcdef");
  present.presentation.delivered("again");  // a second delivery has no channel left
}

TEST(Presentation, IsDeliveredWhenNobodyListens) {
  Presentation gone{std::promise<std::string>(), json::Value::object(), "orvel:focus"};
  gone.delivered("0123456789abcdef0123456789abcdef");
  Presentation silent{std::nullopt, json::Value::object(), "orvel:focus"};
  silent.delivered("0123456789abcdef0123456789abcdef");
  SUCCEED();
}

}  // namespace
}  // namespace orvel::desktop
