/*
 * Checks that gtest, rapidjson and std::thread build, link and run together.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <thread>
TEST(Smoke, Works) {
    rapidjson::Document d; d.Parse("[1]");
    int x = 0; std::thread t([&]{ x = 1; }); t.join();
    EXPECT_EQ(x, 1);
    EXPECT_TRUE(d.IsArray());
}
