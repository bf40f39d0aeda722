/*
 * Checks that a Responder gives its sink exactly one answer, whether resolve, reject or the
 * destructor comes first. Recorder supplies the sink and keeps what arrives.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quenmar/shell/shell.hpp"

using quenmar::shell::Json;
using quenmar::shell::Responder;

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<bool, Json>> answers;
  // The sink captures this, so the Recorder must outlive the Responder; the tests declare it
  // first.
  Responder::Sink sink() {
    return [this](bool ok, const Json& v) {
      std::lock_guard lock(mutex);
      answers.emplace_back(ok, v);
    };
  }
};

TEST(Responder, OnlyTheFirstAnswerTakesEffect) {
  Recorder r;
  {
    Responder responder(r.sink());
    responder.resolve(Json{{"a", 1}});
    responder.reject("LATE");
    responder.resolve(2);
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(r.answers.size(), 1u);  // and the destructor added nothing
  EXPECT_TRUE(r.answers[0].first);
  EXPECT_EQ(r.answers[0].second, (Json{{"a", 1}}));
}

TEST(Responder, DroppedUnansweredRejectsWithInternalError) {
  Recorder r;
  { Responder responder(r.sink()); }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].first);
  EXPECT_EQ(r.answers[0].second, Json("INTERNAL_ERROR"));
}

TEST(Responder, RacingAnswersFromManyThreadsAnswerOnce) {
  for (int round = 0; round < 50; ++round) {
    Recorder r;
    {
      // Each thread holds its own reference. After the joins the block drops the last ones, so the
      // destructor has run before the answers are counted.
      auto responder = std::make_shared<Responder>(r.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([responder, i] {
          // Odd numbers resolve and even ones reject, four of each per round.
          if (i % 2)
            responder->resolve(i);
          else
            responder->reject("E" + std::to_string(i));
        });
      }
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(r.answers.size(), 1u);
  }
}

TEST(Responder, AThrowingSinkDoesNotEscape) {
  Responder responder([](bool, const Json&) { throw std::runtime_error("sink broke"); });
  EXPECT_NO_THROW(responder.resolve(1));
  // A delivery that threw still counts as the answer.
  EXPECT_TRUE(responder.answered());
}

}  // namespace
