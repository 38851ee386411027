// Lists, dynamic strings and the path joiner.
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace {

// Follows the next links from the front. Paired with values_backwards it checks both directions,
// since a wrong prev link or last pointer would go unnoticed here.
std::vector<int> values_of(const wirelet_list &list)
{
    std::vector<int> out;
    for (wirelet_list_node *node = list.first; node; node = node->next)
        out.push_back(*static_cast<int *>(node->data));
    return out;
}

std::vector<int> values_backwards(const wirelet_list &list)
{
    std::vector<int> out;
    for (wirelet_list_node *node = list.last; node; node = node->prev)
        out.push_back(*static_cast<int *>(node->data));
    return out;
}

// Shared by the tests that count destructions; each sets it to 0 after filling its list.
int g_destroyed = 0;
void count_destroy(void *) { ++g_destroyed; }
// Does nothing when called; only its address matters, as a destroy function that differs from the
// null one of another list.
void other_destroy(void *) {}

// A comparer gets the new value first, and a nonzero result puts it in front of the existing one.
// For a new 5 against an existing 5, 5 >= 5 holds, so the later one goes first.
int existing_not_smaller(void *new_data, void *existing)
{
    return *static_cast<int *>(existing) >= *static_cast<int *>(new_data);
}
// Here 5 > 5 is false, so the search passes the equal value and the later one lands behind it.
int existing_larger(void *new_data, void *existing)
{
    return *static_cast<int *>(existing) > *static_cast<int *>(new_data);
}

} // namespace

TEST(List, AddKeepsOrderAndLinksBothWays)
{
    int items[] = {1, 2, 3};
    wirelet_list list;
    wirelet_list_init(&list, nullptr, nullptr);
    // Items are taken by reference because the list keeps the address it is given; a copy would
    // leave the nodes pointing at the loop variable.
    for (int &item : items) {
        wirelet_list_node *node = wirelet_list_add(&list, &item);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->list, &list);
        EXPECT_EQ(node->refcount, 1);
    }
    EXPECT_EQ(values_of(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values_backwards(list), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(wirelet_find_data(&list, &items[1]), list.first->next);
    EXPECT_EQ(wirelet_list_add(nullptr, &items[0]), nullptr);
    wirelet_list_free(&list);
}

TEST(List, SortedInsertionPlacesTiesByTheComparer)
{
    struct sorted_case {
        wirelet_compare_function compare;
        int tie_second_before_first; // is the later-added equal value in front?
    };
    const sorted_case cases[] = {{existing_not_smaller, 1}, {existing_larger, 0}};
    for (const sorted_case &c : cases) {
        int items[] = {5, 10, 5, 15, 20, 10, 12, 6, 3, 0};
        wirelet_list list;
        wirelet_list_init(&list, nullptr, c.compare);
        for (int &item : items)
            ASSERT_NE(wirelet_list_add_sorted(&list, &item), nullptr);
        EXPECT_EQ(values_of(list), (std::vector<int>{0, 3, 5, 5, 6, 10, 10, 12, 15, 20}));
        // Which of the two 5s comes first tells where the tie went.
        wirelet_list_node *first_five = list.first->next->next;
        EXPECT_EQ(first_five->data == &items[2], c.tie_second_before_first != 0);
        EXPECT_EQ(values_backwards(list), (std::vector<int>{20, 15, 12, 10, 10, 6, 5, 5, 3, 0}));
        wirelet_list_free(&list);
    }
}

TEST(List, SortedInsertionNeedsAComparer)
{
    int item = 1;
    wirelet_list list;
    wirelet_list_init(&list, nullptr, nullptr);
    // With no comparer there is no order to insert by, so the call gives null and leaves the list
    // untouched.
    EXPECT_EQ(wirelet_list_add_sorted(&list, &item), nullptr);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(wirelet_list_add_sorted(nullptr, &item), nullptr);
}

TEST(List, AppendMovesTheOtherListToTheFront)
{
    int items[] = {1, 2, 3, 4};
    wirelet_list list, other;
    wirelet_list_init(&list, nullptr, nullptr);
    wirelet_list_init(&other, nullptr, nullptr);
    wirelet_list_add(&list, &items[0]);
    wirelet_list_add(&list, &items[1]);
    wirelet_list_add(&other, &items[2]);
    wirelet_list_add(&other, &items[3]);
    // Despite the name, the moved nodes go in front: 1, 2 with 3, 4 appended becomes 3, 4, 1, 2.
    // The nodes themselves move, which leaves the other head empty.
    EXPECT_EQ(wirelet_list_append(&list, &other), 0);
    EXPECT_EQ(values_of(list), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(values_backwards(list), (std::vector<int>{2, 1, 4, 3}));
    EXPECT_EQ(other.first, nullptr);
    EXPECT_EQ(other.last, nullptr);
    // Each node knows its list, so a move has to rewrite that pointer in the moved nodes as well.
    for (wirelet_list_node *node = list.first; node; node = node->next)
        EXPECT_EQ(node->list, &list);

    // Into an empty list, and the refusals, which change nothing.
    wirelet_list empty;
    wirelet_list_init(&empty, nullptr, nullptr);
    EXPECT_EQ(wirelet_list_append(&empty, &list), 0);
    EXPECT_EQ(values_of(empty), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(empty.last->data, &items[1]);
    // list was emptied by the move above; appending an empty list succeeds and adds nothing.
    EXPECT_EQ(wirelet_list_append(&empty, &list), 0);
    EXPECT_EQ(wirelet_list_append(nullptr, &empty), -1);
    EXPECT_EQ(wirelet_list_append(&empty, nullptr), -1);
    wirelet_list different;
    wirelet_list_init(&different, other_destroy, nullptr);
    wirelet_list_add(&different, &items[0]);
    // A list has one destroy function for its data, so nodes from a list with another one are
    // refused. They stay where they were and are freed through their own head.
    EXPECT_EQ(wirelet_list_append(&empty, &different), -2);
    EXPECT_EQ(values_of(empty).size(), 4u);
    EXPECT_NE(different.first, nullptr);
    wirelet_list_free(&different);
    wirelet_list_free(&empty);
}

TEST(List, RemovalDestroysOnlyWhenAsked)
{
    int items[] = {1, 2, 3, 4};
    wirelet_list list;
    // The items live on the stack, which works because this destroy function counts and frees
    // nothing.
    wirelet_list_init(&list, count_destroy, nullptr);
    for (int &item : items)
        wirelet_list_add(&list, &item);
    g_destroyed = 0;

    wirelet_list_remove(list.first, 0);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(wirelet_list_remove_data(&list, &items[2], 1), 0);
    EXPECT_EQ(g_destroyed, 1);
    // The data is no longer in the list, so the second removal reports -1 and destroys nothing.
    EXPECT_EQ(wirelet_list_remove_data(&list, &items[2], 1), -1);
    EXPECT_EQ(values_of(list), (std::vector<int>{2, 4}));

    // decref removes at zero with destruction; remove ignores the count.
    wirelet_list_node *node = list.first;
    // A new node starts at 1, so the first decref below brings it back to 1 and only the second
    // removes it.
    EXPECT_EQ(wirelet_list_incref(node), 2);
    EXPECT_EQ(wirelet_list_decref(node), 1);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(wirelet_list_decref(node), 0);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(values_of(list), (std::vector<int>{4}));
    wirelet_list_incref(list.first);
    wirelet_list_remove(list.first, 1);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(wirelet_list_incref(nullptr), 0);
    EXPECT_EQ(wirelet_list_decref(nullptr), 0);
}

TEST(List, FreeDestroysAllAndTheHeadStaysUsable)
{
    int items[] = {1, 2, 3};
    wirelet_list list;
    wirelet_list_init(&list, count_destroy, existing_larger);
    for (int &item : items)
        wirelet_list_add(&list, &item);
    g_destroyed = 0;
    wirelet_list_free(&list);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_EQ(list.first, nullptr);
    // Freeing empties the list but keeps both functions, so the head can be filled again without
    // another init.
    EXPECT_EQ(list.destroy, count_destroy);
    EXPECT_EQ(list.compare, existing_larger);
    ASSERT_NE(wirelet_list_add(&list, &items[0]), nullptr);
    EXPECT_EQ(values_of(list), (std::vector<int>{1}));
    wirelet_list_free(&list);
    wirelet_list_free(nullptr);
}

TEST(DString, GrowsInStepsOf256)
{
    wirelet_dstring *d = wirelet_new_dstring("");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->capacity, 1);
    struct step {
        size_t add;
        int len;
        int capacity;
    };
    // The capacity counts the terminating zero and is rounded up to a multiple of 256. 255
    // characters need 256 and fit; one more needs 257 and takes 512. The last step needs 1112 + 1
    // = 1113, so it jumps straight to 1280.
    const step steps[] = {{255, 255, 256}, {1, 256, 512}, {0, 256, 512},
                          {255, 511, 512}, {1, 512, 768}, {600, 1112, 1280}};
    std::string expected;
    for (const step &s : steps) {
        std::string piece(s.add, 'x');
        wirelet_append_dstring(d, piece.c_str());
        expected += piece;
        EXPECT_EQ(d->len, s.len);
        EXPECT_EQ(d->capacity, s.capacity);
        EXPECT_EQ(std::string(d->text), expected);
    }
    wirelet_destroy_dstring(d, 1);

    // A new non-empty string has exactly its room, so the first append grows.
    d = wirelet_new_dstring("abc");
    EXPECT_EQ(d->capacity, 4);
    wirelet_append_dstring(d, "d");
    EXPECT_EQ(d->capacity, 256);
    EXPECT_STREQ(d->text, "abcd");
    wirelet_destroy_dstring(d, 1);
}

TEST(DString, CutAndHandOverText)
{
    wirelet_dstring *d = wirelet_new_dstring("hello");
    // The cut counts characters off the end: 5 - 2 leaves 3.
    EXPECT_EQ(wirelet_cut_dstring(d, 2), d);
    EXPECT_STREQ(d->text, "hel");
    EXPECT_EQ(d->len, 3);
    // Cutting more than is left stops at empty. The buffer is not shrunk, so the capacity stays at
    // the 6 of "hello" and its zero.
    wirelet_cut_dstring(d, 10);
    EXPECT_STREQ(d->text, "");
    EXPECT_EQ(d->len, 0);
    EXPECT_EQ(d->capacity, 6);
    // The pointer is fetched first, because the destroy call frees the record and, with 0, hands
    // the text over to the caller.
    char *text = d->text;
    wirelet_destroy_dstring(d, 0);
    EXPECT_STREQ(text, ""); // still ours to read and free
    free(text);
    wirelet_destroy_dstring(nullptr, 1);
}

TEST(PathJoin, Table)
{
    struct join_case {
        const char *first;
        const char *second;
        const char *result;
    };
    // An absolute second path replaces the first. When two parts are joined one trailing slash is
    // dropped, but a path whose partner is null comes back as it is. Doubled slashes and "./"
    // inside are kept: this joins and does not normalize.
    const join_case cases[] = {
        {"dir", "file", "dir/file"},
        {"dir/", "file", "dir/file"},
        {"dir", "/abs", "/abs"},
        {"", "sub/", "sub"},
        {"dir", "", "dir"},
        {"/", "", "/"},
        {nullptr, "x/", "x/"},
        {"x/", nullptr, "x/"},
        {nullptr, nullptr, nullptr},
        {"a//b", "./c/", "a//b/./c"},
        {"", "", ""},
        {"dir", "/abs/", "/abs/"},
    };
    for (const join_case &c : cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "(null)") + " + " +
                     (c.second ? c.second : "(null)"));
        char *joined = wirelet_path_join(c.first, c.second);
        if (!c.result) {
            EXPECT_EQ(joined, nullptr);
        } else {
            ASSERT_NE(joined, nullptr);
            EXPECT_STREQ(joined, c.result);
        }
        // The result belongs to the caller, and free accepts the null of the case without a
        // result.
        free(joined);
    }
}
