/*
 * Checks that ResourceTable finds a resource only under its own id and type, and that closing an
 * id drops the table's reference for good.
 */
#include <gtest/gtest.h>

#include "framework/resources.hpp"

using snipdock::framework::Resource;
using snipdock::framework::ResourceTable;

namespace {
struct Image : Resource {
    int w = 0;
    explicit Image(int w) : w(w) {}
};
struct Other : Resource {};
}  // namespace

TEST(ResourceTable, IdsAreDistinctAndTyped) {
    ResourceTable table;
    auto a = table.add(std::make_shared<Image>(3));
    auto b = table.add(std::make_shared<Other>());
    EXPECT_NE(a, b);
    // Asserted first because the next line dereferences the result.
    ASSERT_NE(table.get<Image>(a), nullptr);
    EXPECT_EQ(table.get<Image>(a)->w, 3);
    EXPECT_EQ(table.get<Image>(b), nullptr) << "a resource of another type must not be handed out";
    EXPECT_EQ(table.get<Image>(999), nullptr);
}

TEST(ResourceTable, CloseOnceThenGone) {
    ResourceTable table;
    std::weak_ptr<Image> weak;
    ResourceTable::Id id;
    {
        // The inner scope ends this strong reference, leaving the table's as the last one.
        // Otherwise the weak pointer could not expire on close, whatever the table did.
        auto img = std::make_shared<Image>(1);
        weak = img;
        id = table.add(img);
    }
    EXPECT_TRUE(table.close(id));
    EXPECT_TRUE(weak.expired()) << "closing must release the object";
    EXPECT_FALSE(table.close(id));
    // Added after the close, when a table that recycled free slots would be most likely to hand
    // the old id out again.
    auto next = table.add(std::make_shared<Image>(2));
    EXPECT_NE(next, id) << "ids are never reused";
}
