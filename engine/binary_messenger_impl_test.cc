/*
 * Tests BinaryMessengerImpl against a headless engine host that logs every engine call it gets,
 * counts references on the messenger, and lets a test deliver messages, answer sends, mark the
 * messenger unavailable or refuse sends with a reply. The fixture builds a messenger on the host's
 * engine, and most tests drive it through Deliver or Send. They then check the bytes the handler
 * saw, the response the host got, the reference count and the exact order of logged engine calls.
 * Witness shared_ptrs captured by handlers and replies show through use_count whether a copy has
 * been destroyed. The death tests check that an exception from user code ends the process where
 * the engine called in.
 */
#include "engine/binary_messenger_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::StderrLinesOf;

// Written out instead of taken from kDuplicateResponseDiagnostic, so these tests also pin the text
// itself.
const char kDuplicateResponse[] =
    "Error: Response can be set only once. Ignoring duplicate response.";

class BinaryMessengerTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // The one-argument constructor makes a task runner for this thread, so each Send in these tests
  // goes out at once and shows in the call log straight away.
  BinaryMessengerTest() : messenger_(std::make_unique<BinaryMessengerImpl>(engine().messenger())) {
    // Drops the calls made while setting up, so each test's log starts with its own calls.
    engine().TakeCallLog();
  }

  // Installs a handler that keeps every reply it gets, unanswered.
  void KeepReplies(const std::string& channel) {
    messenger_->SetMessageHandler(channel, [this](const uint8_t*, size_t, BinaryReply reply) {
      // Each kept reply holds its message's reference on the engine messenger until kept_replies_
      // lets it go.
      kept_replies_.push_back(std::move(reply));
    });
  }

  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::vector<BinaryReply> kept_replies_;
};

TEST_F(BinaryMessengerTest, MessageAndResponseTravelWithoutCopies) {
  const uint8_t* seen_message = nullptr;
  size_t seen_size = 0;
  static const uint8_t kResponse[] = {7, 8, 9};
  messenger_->SetMessageHandler("chan",
                                [&](const uint8_t* message, size_t size, BinaryReply reply) {
                                  seen_message = message;
                                  seen_size = size;
                                  reply(kResponse, sizeof kResponse);
                                });

  // The host hands the handler its own buffer, which the handler's pointer is compared with below.
  velmoran_host::Delivery delivery = engine().Deliver("chan", {1, 2, 3, 4});

  EXPECT_EQ(seen_message, delivery.message_pointer());
  EXPECT_EQ(seen_size, 4u);
  ASSERT_TRUE(delivery.responded());
  EXPECT_EQ(delivery.response(), (std::vector<uint8_t>{7, 8, 9}));
  // The engine got kResponse's own address, so the reply's bytes were passed through, not copied.
  EXPECT_EQ(delivery.response_pointer(), kResponse);
  // One reference remains, the engine's own: the message's reference went back with its last
  // reply.
  EXPECT_EQ(engine().messenger_references(), 1) << "the message's reference was not given back";
  // AddRef comes when the message arrives, the response goes out under the lock, and Release comes
  // last, once the reply is destroyed after the handler returns.
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerSetCallback", "FlutterDesktopMessengerAddRef",
                          "FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerSendResponse", "FlutterDesktopMessengerUnlock",
                          "FlutterDesktopMessengerRelease"));
}

TEST_F(BinaryMessengerTest, ReplacingAHandlerDestroysTheOldOneAndKeepsTheAddress) {
  auto first_state = std::make_shared<int>(0);
  messenger_->SetMessageHandler("chan", [first_state](const uint8_t*, size_t, BinaryReply) {});
  auto first = engine().GetChannelCallback("chan");
  ASSERT_TRUE(first.has_value());
  // One count is the test's, the other the copy captured inside the installed handler.
  EXPECT_EQ(first_state.use_count(), 2);

  int second_calls = 0;
  messenger_->SetMessageHandler("chan", [&](const uint8_t*, size_t, BinaryReply reply) {
    ++second_calls;
    reply(nullptr, 0);
  });
  auto second = engine().GetChannelCallback("chan");
  ASSERT_TRUE(second.has_value());
  // The new shared_ptr is assigned into the same map entry, and that assignment drops the only
  // share of the old handler.
  EXPECT_EQ(first_state.use_count(), 1) << "the replaced handler still exists";
  // std::map nodes do not move, so the entry's address, and with it the engine's user_data, stays
  // the same.
  EXPECT_EQ(second->user_data, first->user_data);
  EXPECT_EQ(second->callback, first->callback);

  engine().Deliver("chan", {});
  EXPECT_EQ(second_calls, 1);
}

TEST_F(BinaryMessengerTest, AHandlerThatReplacesOrRemovesItselfLivesUntilItReturns) {
  struct Case {
    const char* name;
    bool replace;  // otherwise remove
  };
  for (const Case& c : {Case{"replaces itself", true}, Case{"removes itself", false}}) {
    SCOPED_TRACE(c.name);
    auto witness = std::make_shared<int>(0);
    // Captured by value, on the heap: reading it after the handler is destroyed would read freed
    // memory (AddressSanitizer reports it).
    const std::string kAnswer = "an answer longer than any short-string buffer";
    std::string answered;
    messenger_->SetMessageHandler(
        "chan", [this, c, witness, kAnswer, &answered](const uint8_t*, size_t, BinaryReply reply) {
          if (c.replace) {
            messenger_->SetMessageHandler("chan", [](const uint8_t*, size_t, BinaryReply) {});
          } else {
            messenger_->SetMessageHandler("chan", nullptr);
          }
          // OnEngineMessage's own share keeps the old handler, and with it the witness, alive even
          // though the table no longer holds it.
          EXPECT_EQ(witness.use_count(), 2) << "destroyed while it runs";
          answered = kAnswer;
          reply(reinterpret_cast<const uint8_t*>(kAnswer.data()), kAnswer.size());
        });
    velmoran_host::Delivery delivery = engine().Deliver("chan", {1});
    EXPECT_EQ(answered, kAnswer);
    EXPECT_EQ(delivery.response().size(), kAnswer.size());
    // Once the handler returns, OnEngineMessage's share is its last, so the witness is back to
    // one.
    EXPECT_EQ(witness.use_count(), 1) << "kept after it returned";
    // A removal clears the engine's callback; a replacement installs a new one on the same
    // channel.
    EXPECT_EQ(engine().GetChannelCallback("chan").has_value(), c.replace);
    // Leaves no handler behind for the next case.
    messenger_->SetMessageHandler("chan", nullptr);
  }
}

TEST_F(BinaryMessengerTest, RemovingAHandlerClearsTheEngineCallbackEvenWithoutOne) {
  messenger_->SetMessageHandler("other", nullptr);
  // Removal tells the engine under its lock without first looking in the table, so it happens even
  // for a channel that never had a handler.
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerSetCallback", "FlutterDesktopMessengerUnlock"));
  EXPECT_FALSE(engine().GetChannelCallback("other").has_value());

  KeepReplies("chan");
  messenger_->SetMessageHandler("chan", nullptr);
  EXPECT_FALSE(engine().GetChannelCallback("chan").has_value());
  velmoran_host::Delivery delivery = engine().Deliver("chan", {1});
  // No callback is set, so no handler runs and no reply is made.
  EXPECT_FALSE(delivery.handled());
  EXPECT_THAT(kept_replies_, IsEmpty());
}

TEST_F(BinaryMessengerTest, ChannelNamesAreKeptWholeButReachTheEngineUpToTheirFirstZero) {
  int short_calls = 0;
  int long_calls = 0;
  messenger_->SetMessageHandler("ab", [&](const uint8_t*, size_t, BinaryReply) { ++long_calls; });
  // "a" and "ab" are separate keys in the table, and each gets its own callback and user_data.
  messenger_->SetMessageHandler("a", [&](const uint8_t*, size_t, BinaryReply) { ++short_calls; });
  engine().Deliver("a", {});
  engine().Deliver("ab", {});
  EXPECT_EQ(short_calls, 1);
  EXPECT_EQ(long_calls, 1);

  int zero_calls = 0;
  // The table keeps all six bytes as the key, but the engine gets c_str(), which ends at the zero,
  // so the channel it knows is "z".
  messenger_->SetMessageHandler(std::string("z\0tail", 6),
                                [&](const uint8_t*, size_t, BinaryReply) { ++zero_calls; });
  engine().Deliver("z", {});
  EXPECT_EQ(zero_calls, 1);
}

TEST_F(BinaryMessengerTest, AReplyAnswersOnceEvenWhenCopied) {
  KeepReplies("chan");
  velmoran_host::Delivery delivery = engine().Deliver("chan", {});
  ASSERT_EQ(kept_replies_.size(), 1u);
  // The copy shares the original's ReplyState, and with it the one response handle.
  BinaryReply copy = kept_replies_[0];
  const uint8_t kByte = 5;
  engine().TakeCallLog();

  // The first answer takes the handle with exchange(nullptr); the later ones find null and write
  // the diagnostic.
  auto first_lines = StderrLinesOf([&] { kept_replies_[0](&kByte, 1); });
  auto second_lines = StderrLinesOf([&] { kept_replies_[0](&kByte, 1); });
  auto copy_lines = StderrLinesOf([&] { copy(&kByte, 1); });

  EXPECT_THAT(first_lines, IsEmpty());
  EXPECT_THAT(second_lines, ElementsAre(kDuplicateResponse));
  EXPECT_THAT(copy_lines, ElementsAre(kDuplicateResponse));
  EXPECT_EQ(delivery.response(), std::vector<uint8_t>{5});
  // Each duplicate still locks and asks whether the engine is available, but skips SendResponse.
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerSendResponse", "FlutterDesktopMessengerUnlock",
                          "FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerUnlock", "FlutterDesktopMessengerLock",
                          "FlutterDesktopMessengerIsAvailable", "FlutterDesktopMessengerUnlock"));
}

TEST_F(BinaryMessengerTest, AMessageWithoutResponseHandleCannotBeAnswered) {
  KeepReplies("chan");
  auto callback = engine().GetChannelCallback("chan");
  ASSERT_TRUE(callback.has_value());
  // The engine delivers a message that expects no response.
  FlutterDesktopMessage record{};
  record.struct_size = sizeof record;
  record.channel = "chan";
  callback->callback(engine().messenger(), &record, callback->user_data);
  ASSERT_EQ(kept_replies_.size(), 1u);
  engine().TakeCallLog();

  auto lines = StderrLinesOf([&] { kept_replies_[0](nullptr, 0); });
  // With no handle, even the first answer is reported as a duplicate and nothing is sent.
  EXPECT_THAT(lines, ElementsAre(kDuplicateResponse));
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerUnlock"));
}

TEST_F(BinaryMessengerTest, AReplyWhileTheEngineIsUnavailableSendsNothingAndCanTryAgain) {
  KeepReplies("chan");
  velmoran_host::Delivery delivery = engine().Deliver("chan", {});
  // CallWhileAvailable now skips its call, so the handle is never exchanged and stays for a later
  // answer.
  engine().SetAvailable(false);
  const uint8_t kByte = 1;
  auto lines = StderrLinesOf([&] { kept_replies_[0](&kByte, 1); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_FALSE(delivery.responded());

  engine().SetAvailable(true);
  // The handle was kept, so this second try sends the response.
  kept_replies_[0](&kByte, 1);
  EXPECT_TRUE(delivery.responded());
}

TEST_F(BinaryMessengerTest, EachMessageHoldsOneReferenceUntilItsLastReplyGoes) {
  messenger_->SetMessageHandler("dropped", [](const uint8_t*, size_t, BinaryReply) {});
  velmoran_host::Delivery dropped = engine().Deliver("dropped", {});
  EXPECT_FALSE(dropped.responded());
  // The dropped reply went when the handler returned, giving its reference back.
  EXPECT_EQ(engine().messenger_references(), 1);

  KeepReplies("kept");
  engine().Deliver("kept", {});
  velmoran_host::Delivery later = engine().Deliver("kept", {9});
  // The engine's own reference plus one for each of the two kept messages.
  EXPECT_EQ(engine().messenger_references(), 3);
  BinaryReply copy = kept_replies_[1];
  EXPECT_EQ(engine().messenger_references(), 3) << "copies share their message's reference";

  // Answering does not give the reference back; only the destruction of the last copy does.
  kept_replies_[1](nullptr, 0);
  EXPECT_TRUE(later.responded());
  kept_replies_.clear();
  // The first message's state goes with the vector, but the copy still keeps the second's alive.
  EXPECT_EQ(engine().messenger_references(), 2);
  copy = nullptr;
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(BinaryMessengerTest, KeptRepliesOutliveTheEngineSafely) {
  KeepReplies("chan");
  engine().Deliver("chan", {});
  // The kept reply holds no pointer to BinaryMessengerImpl, only its ReplyState with the engine
  // messenger, so destroying the messenger first is allowed.
  messenger_.reset();
  engine_.reset();
  // The messenger lives on for the reply, which now finds the engine unavailable.
  auto lines = StderrLinesOf([&] { kept_replies_[0](nullptr, 0); });
  EXPECT_THAT(lines, IsEmpty());
  kept_replies_.clear();
}

TEST_F(BinaryMessengerTest, SendUsesThePlainSendWithoutAReply) {
  const uint8_t kMessage[] = {1, 2};
  // With no reply, SendNow takes the plain send, which the log below shows.
  messenger_->Send("out", kMessage, sizeof kMessage);
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerSend", "FlutterDesktopMessengerUnlock"));
  auto sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel(), "out");
  EXPECT_EQ(sent[0].message(), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(sent[0].expects_reply());
}

TEST_F(BinaryMessengerTest, SendWithAReplyGetsTheEngineAnswerOnce) {
  std::vector<std::vector<uint8_t>> answers;
  messenger_->Send("out", nullptr, 0, [&](const uint8_t* reply, size_t size) {
    answers.emplace_back(reply, reply + size);
  });
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                          "FlutterDesktopMessengerSendWithReply", "FlutterDesktopMessengerUnlock"));
  auto sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].expects_reply());
  sent[0].Reply({4, 2});
  // OnEngineReply deletes the heap copy of the reply after its one call, so only the first answer
  // is recorded.
  sent[0].Reply({0});
  EXPECT_THAT(answers, ElementsAre(std::vector<uint8_t>{4, 2}));
}

TEST_F(BinaryMessengerTest, ARefusedSendDropsItsReplyUncalled) {
  engine().SetRefuseSendsWithReply(true);
  auto witness = std::make_shared<int>(0);
  bool called = false;
  messenger_->Send("out", nullptr, 0,
                   [witness, &called](const uint8_t*, size_t) { called = true; });
  // SendWithReply returned false, so held_reply was never released and its unique_ptr destroyed
  // the reply when SendNow returned.
  EXPECT_EQ(witness.use_count(), 1) << "the held copy of the reply was not destroyed";
  EXPECT_FALSE(called);
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

// Once the engine has detached the messenger, an engine call on it would reach a destroyed
// engine: sends and removals only ask whether the engine still takes messages, under its lock.
TEST_F(BinaryMessengerTest, WhileTheEngineTakesNoMessagesSendsAndRemovalsStayOnOurSide) {
  const std::vector<std::string> kAskOnly = {"FlutterDesktopMessengerLock",
                                             "FlutterDesktopMessengerIsAvailable",
                                             "FlutterDesktopMessengerUnlock"};
  auto handler_state = std::make_shared<int>(0);
  messenger_->SetMessageHandler("chan", [handler_state](const uint8_t*, size_t, BinaryReply) {});
  // From here, each engine call below is skipped after the availability check.
  engine().SetAvailable(false);
  engine().TakeCallLog();

  auto reply_witness = std::make_shared<int>(0);
  bool replied = false;
  messenger_->Send("out", nullptr, 0);
  EXPECT_EQ(engine().TakeCallLog(), kAskOnly) << "plain send";
  messenger_->Send("out", nullptr, 0,
                   [reply_witness, &replied](const uint8_t*, size_t) { replied = true; });
  EXPECT_EQ(engine().TakeCallLog(), kAskOnly) << "send with a reply";
  // sent stayed false, so the held reply was destroyed uncalled.
  EXPECT_EQ(reply_witness.use_count(), 1) << "the dropped reply was not destroyed";
  messenger_->SetMessageHandler("chan", nullptr);
  EXPECT_EQ(engine().TakeCallLog(), kAskOnly) << "removal";
  // The table still forgets the handler even though the engine was not told.
  EXPECT_EQ(handler_state.use_count(), 1) << "the removed handler was not destroyed";

  EXPECT_FALSE(replied);
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

TEST_F(BinaryMessengerTest, PendingRepliesAreAnsweredEmptyWhenTheEngineGoes) {
  std::vector<size_t> answer_sizes;
  messenger_->Send("out", nullptr, 0,
                   [&](const uint8_t*, size_t size) { answer_sizes.push_back(size); });
  // The host answers each pending send with zero bytes as it goes, through OnEngineReply.
  engine_.reset();
  EXPECT_THAT(answer_sizes, ElementsAre(0u));
}

TEST_F(BinaryMessengerTest, DestroyingTheMessengerDestroysHandlersWithoutCallingTheEngine) {
  auto state = std::make_shared<int>(0);
  messenger_->SetMessageHandler("one", [state](const uint8_t*, size_t, BinaryReply) {});
  messenger_->SetMessageHandler("two", [state](const uint8_t*, size_t, BinaryReply) {});
  engine().TakeCallLog();
  // The destructor only closes the messenger's own task runner; destroying the table drops both
  // handlers with no engine call.
  messenger_.reset();
  EXPECT_EQ(state.use_count(), 1);
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
}

// An exception from user code must not unwind through the engine's C frames: it ends the
// process where the engine called in. The code throws only once armed, which happens in the
// dying process alone, so the test's own process can still tidy up.
using BinaryMessengerDeathTest = BinaryMessengerTest;

TEST_F(BinaryMessengerDeathTest, AnExceptionFromAHandlerOrAReplyEndsTheProcessAtTheBoundary) {
  bool armed = false;
  messenger_->SetMessageHandler("throws", [&](const uint8_t*, size_t, BinaryReply reply) {
    // Unarmed, the handler answers normally; armed is set only inside the child process
    // EXPECT_DEATH runs.
    if (armed) throw 1;
    reply(nullptr, 0);
  });
  messenger_->Send("out", nullptr, 0, [&](const uint8_t*, size_t) {
    if (armed) throw 2;
  });
  std::vector<velmoran_host::SentMessage> sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);

  EXPECT_DEATH(
      {
        armed = true;
        engine().Deliver("throws", {1});
      },
      velmoran_testing::kTerminatedByException);
  EXPECT_DEATH(
      {
        armed = true;
        sent[0].Reply({1});
      },
      velmoran_testing::kTerminatedByException);
  // The death statements ran in child processes, so this process's armed is still false.
  EXPECT_FALSE(armed);
  // Answers the pending send here without a throw, so its heap reply is consumed before teardown.
  sent[0].Reply({1});
}

// The host reports what the real engine would crash on; the fixture fails a test on any report.
TEST_F(BinaryMessengerTest, TheHostReportsEngineMisuse) {
  FlutterDesktopMessengerRef messenger = engine().messenger();
  // Releases past the engine's own reference, which the host reports first.
  FlutterDesktopMessengerRelease(messenger);
  // An unlock before any lock, reported as coming from a thread that does not hold it.
  FlutterDesktopMessengerUnlock(messenger);
  FlutterDesktopMessengerLock(messenger);
  // The lock taken just before makes this response's only report the unknown handle.
  FlutterDesktopMessengerSendResponse(
      messenger, reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(uintptr_t{99}),
      nullptr, 0);
  FlutterDesktopMessengerUnlock(messenger);
  FlutterDesktopMessengerSendResponse(
      messenger, reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(uintptr_t{1}),
      nullptr, 0);
  // The four reports come in the order of the calls that caused them; the matched lock and unlock
  // in between report nothing.
  EXPECT_THAT(TakeMisuses(),
              ElementsAre("messenger released more often than referenced (the engine's own "
                          "reference)",
                          "messenger unlocked by a thread that does not hold its lock",
                          "response on an unknown response handle",
                          "response sent without holding the messenger lock"));
}

}  // namespace
}  // namespace flutter
