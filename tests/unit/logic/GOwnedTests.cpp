/*
 * Checks the owners of GLib objects by watching when the objects really die, rather than by
 * looking inside the owners. Most of these tests create a watched object, hand its pointer to an
 * owner in an inner scope, and ask after that scope whether the object is still alive. Reference
 * counts are read only while a reference is known to be held.
 */
#include "core/GOwned.h"

#include <gtest/gtest.h>

using namespace mirel;

namespace {

// Watches an object with a weak pointer, which GLib clears when the object is finalised.
struct Watched {
    // A plain pointer without a reference of its own, so watching does not keep the object alive.
    GObject* object;
    gpointer weak;

    explicit Watched(GType type)
        : object(G_OBJECT(g_object_new(type, nullptr)))
        , weak(object)
    {
        // GLib stores the address of the member and writes null there later, so a Watched must
        // stay where it was built and not be copied or moved while the object lives.
        g_object_add_weak_pointer(object, &weak);
    }
    bool alive() const { return weak; }
};

} // namespace

TEST(GOwned, adopt_releases_the_one_reference_and_copies_share_it)
{
    Watched watched(G_TYPE_OBJECT);
    {
        auto ref = adopt_gref(watched.object);
        {
            GRef<GObject> copy = ref;
            EXPECT_EQ(watched.object->ref_count, 2u);
        }
        EXPECT_TRUE(watched.alive());
        // Moving empties the source and leaves the count at 1, so the end of this scope drops the
        // last reference.
        GRef<GObject> moved = std::move(ref);
        EXPECT_FALSE(ref);
        EXPECT_TRUE(watched.alive());
    }
    EXPECT_FALSE(watched.alive());
}

TEST(GOwned, retain_adds_a_reference_of_its_own)
{
    Watched watched(G_TYPE_OBJECT);
    {
        // The count is 2: one from creation and one from the owner. The first still belongs to the
        // test, which releases it by hand below.
        auto ref = retain_gref(watched.object);
        EXPECT_EQ(watched.object->ref_count, 2u);
    }
    EXPECT_TRUE(watched.alive());
    g_object_unref(watched.object);
    EXPECT_FALSE(watched.alive());
}

TEST(GOwned, sink_takes_over_a_floating_reference)
{
    Watched watched(G_TYPE_INITIALLY_UNOWNED);
    ASSERT_TRUE(g_object_is_floating(watched.object));
    {
        // Sinking turns the floating reference into an owned one without raising the count, so it
        // stays 1 and the owner's end finalises the object.
        auto ref = sink_gref(watched.object);
        EXPECT_FALSE(g_object_is_floating(watched.object));
        EXPECT_EQ(watched.object->ref_count, 1u);
    }
    EXPECT_FALSE(watched.alive());
}

TEST(GOwned, leak_hands_the_reference_on)
{
    Watched watched(G_TYPE_OBJECT);
    auto ref = adopt_gref(watched.object);
    GObject* handed = ref.leak();
    // After leak the owner is empty and this reset releases nothing; the reference now belongs to
    // the raw pointer.
    ref.reset();
    EXPECT_TRUE(watched.alive());
    g_object_unref(handed);
    EXPECT_FALSE(watched.alive());
}

TEST(GOwned, unique_owners_release_what_they_hold)
{
    int destroyed = 0;
    {
        // The keys are string literals and get no destroy function; each value points at the
        // counter, so destroying the table adds one for each entry.
        GHashTablePtr table(g_hash_table_new_full(
            g_str_hash, g_str_equal, nullptr, [](gpointer counter) { ++*static_cast<int*>(counter); }));
        g_hash_table_insert(table.get(), const_cast<char*>("a"), &destroyed);
        g_hash_table_insert(table.get(), const_cast<char*>("b"), &destroyed);
    }
    EXPECT_EQ(destroyed, 2);

    Watched first(G_TYPE_OBJECT);
    Watched second(G_TYPE_OBJECT);
    {
        // The list takes over the creation references of both objects, so its end must release the
        // elements as well as the nodes.
        GObjectListPtr list(g_list_prepend(g_list_prepend(nullptr, first.object), second.object));
    }
    EXPECT_FALSE(first.alive());
    EXPECT_FALSE(second.alive());

    GBytesPtr bytes(g_bytes_new_with_free_func(
        "x", 1, [](gpointer counter) { ++*static_cast<int*>(counter); }, &destroyed));
    bytes.reset();
    EXPECT_EQ(destroyed, 3);
}

TEST(GOwned, error_out_parameter_takes_the_error)
{
    GErrorPtr error;
    char* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/mirel", &contents, nullptr, GErrorOut(error)));
    EXPECT_EQ(contents, nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
    // An error that is set supplies its own message; the fallback is used only when there is none.
    EXPECT_EQ(error_from(error, "fallback").message, error->message);
    EXPECT_EQ(error_from(GErrorPtr(), "fallback").message, "fallback");
}
