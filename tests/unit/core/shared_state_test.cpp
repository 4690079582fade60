/*
 * Checks that a SharedStateMap keeps one object per type: the first put wins, and a later put of
 * that type gives back the object already stored. Lookups go by type alone; for a type never
 * stored, find_shared_state gives null while get_shared_state ends the process.
 */
#include "core/shared_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brellwyn::core {
namespace {

struct Phase {
    std::string name;
};
struct Counter {
    int value = 0;
};

TEST(SharedStateMap, FirstStoredObjectStaysOnePerType) {
    SharedStateMap map;
    EXPECT_EQ(map.find_shared_state<Phase>(), nullptr);
    auto first = map.put_shared_state(std::make_shared<Phase>(Phase{"idle"}));
    auto second = map.put_shared_state(std::make_shared<Phase>(Phase{"ready"}));
    EXPECT_EQ(first, second);
    EXPECT_EQ(map.get_shared_state<Phase>()->name, "idle");
    EXPECT_EQ(map.find_shared_state<Counter>(), nullptr);
    map.put_shared_state(std::make_shared<Counter>(Counter{3}));
    EXPECT_EQ(map.find_shared_state<Counter>()->value, 3);
}

TEST(SharedStateMap, ConcurrentPutsAgreeOnOneObject) {
    SharedStateMap map;
    std::vector<std::shared_ptr<Counter>> stored(16);
    {
        // The threads join as this vector leaves the inner scope, so the writes to stored are
        // finished before the loop below reads them. Each thread writes only its own element, so
        // stored needs no lock.
        std::vector<std::jthread> threads;
        threads.reserve(16);
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back(
                [&, i] { stored[i] = map.put_shared_state(std::make_shared<Counter>(Counter{i})); });
        }
    }
    for (const auto& s : stored) EXPECT_EQ(s, map.find_shared_state<Counter>());
}

TEST(SharedStateMapDeathTest, GetOfMissingTypeAbortsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // earlier tests may have left worker threads
    SharedStateMap map;
    EXPECT_DEATH((void)map.get_shared_state<Phase>(), "state not managed for type .*Phase");
}

}  // namespace
}  // namespace brellwyn::core
