// The networks of country tables 5, 6 and 7 and of the Ukraine table (Japan to Austria, and
// Ukraine): per block its count, its prefix lengths, its first and last networks and the networks
// fixed at their places, the order each list stands in, the few networks that stand twice or have
// host bits set, and which addresses it shares with other blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/countries/country_tables.h"
#include "scoring/address_text.h"
#include "support/fakes.h"

namespace qf {
namespace {

std::string text(const NetworkEntry& e) {
    return std::to_string(e.o1) + "." + std::to_string(e.o2) + "." + std::to_string(e.o3) + "." +
           std::to_string(e.o4) + "/" + std::to_string(e.prefix);
}

const CountryBlock& block(int number) {
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& b : t.blocks)
            if (b.number == number) return b;
    throw std::logic_error("no such block");
}

std::vector<std::string> texts(const CountryBlock& b) {
    std::vector<std::string> out;
    for (const NetworkEntry& e : b.entries) out.push_back(text(e));
    return out;
}

// A network holds the whole numbers strictly between its base and its end: two networks share an
// address when one whole number lies inside both (Japan's 222.230.0.1/16 reaches the base of a
// Korea network and shares nothing with it).
bool share(const NetworkEntry& a, const NetworkEntry& b) {
    return std::max(network_base(a), network_base(b)) + 1 < std::min(network_end(a), network_end(b));
}

bool aligned(const NetworkEntry& e) {
    const auto size = static_cast<uint64_t>(network_end(e) - network_base(e));
    return static_cast<uint64_t>(network_base(e)) % size == 0;
}

const std::vector<int> kBlocks = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 57};

struct Shape {
    int number;
    std::map<int, int> prefixes;  // prefix length -> networks
    // Networks the block holds at their places (1-based); the first and the last among them.
    std::vector<std::pair<std::string, int>> placed;
};

// Where the country's real networks cannot meet a count, the counts below say what the lists hold
// instead (the table files' headers and the kept report list every such shortfall).
// clang-format off
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> kShapes = {
        {19, {{8, 3}, {10, 3}, {11, 9}, {12, 22}, {13, 33}, {14, 48}, {15, 52}, {16, 164}, {17, 43}, {18, 64},
              {19, 117}, {20, 185}, {21, 115}, {22, 32}},
         {{"192.31.116.0/22", 1}, {"192.31.120.0/22", 2}, {"222.230.0.1/16", 888}, {"222.231.64.0/18", 889},
          {"222.231.128.0/17", 890}}},
        {20, {{18, 2}, {19, 5}, {20, 6}}, {{"84.255.128.0/18", 1}, {"80.251.16.0/20", 13}}},
        {21, {{17, 1}, {18, 1}, {19, 8}, {20, 5}}, {{"212.0.192.0/19", 1}, {"195.22.224.0/19", 15}}},
        {22, {{19, 3}}, {{"82.114.160.0/19", 1}, {"195.94.0.0/19", 3}}},
        {23, {{14, 1}, {15, 2}, {16, 13}, {17, 7}, {18, 13}, {19, 31}}, {{"85.72.0.0/14", 1}, {"213.142.128.0/19", 67}}},
        // Germany: the country has too few /13 networks left where the list needs them; five /22
        // networks stand in for them.
        {24, {{8, 2}, {10, 4}, {11, 3}, {12, 5}, {13, 7 - 5}, {14, 13}, {15, 21}, {16, 100}, {17, 59}, {18, 116},
              {19, 425}, {20, 112}, {21, 109}, {22, 124 + 5}},
         {{"53.0.0.0/8", 1}, {"62.143.0.0/16", 42}, {"62.144.0.0/16", 43}, {"62.192.32.0/19", 56},
          {"77.0.0.0/12", 75}, {"77.128.0.0/11", 96}, {"77.176.0.0/12", 97}, {"79.192.0.0/10", 118},
          {"80.67.16.0/20", 124}, {"80.128.0.0/11", 165}, {"84.128.0.0/10", 328}, {"84.201.0.0/17", 329},
          {"87.128.0.0/10", 400}, {"88.64.0.0/12", 420}, {"89.48.0.0/12", 449}, {"91.0.0.0/10", 478},
          {"195.28.0.0/19", 671}, {"53.0.0.0/8", 772}, {"217.224.0.0/11", 773}, {"217.80.0.0/12", 774},
          {"213.241.128.0/17", 809}, {"213.21.0.0/17", 811}, {"84.201.64.0/18", 838}, {"212.34.64.0/18", 858},
          {"213.79.0.0/19", 924}, {"80.67.0.0/19", 962}, {"62.84.32.0/19", 1057}, {"213.191.128.0/19", 1100}}},
        {25, {{14, 1}, {16, 3}, {17, 2}, {18, 3}},
         {{"41.248.0.0/14", 1}, {"212.217.0.0/17", 2}, {"194.204.192.0/18", 3}, {"196.12.192.0/18", 4},
          {"81.192.0.0/16", 5}, {"196.206.0.0/16", 6}, {"62.251.128.0/17", 7}, {"196.200.128.0/18", 8},
          {"196.217.0.0/16", 9}}},
        // Romania: three /13 and two /14 networks are /15 networks instead.
        {26, {{12, 1}, {13, 4 - 3}, {14, 4 - 2}, {15, 9 + 5}, {16, 7}, {17, 11}, {18, 13}, {19, 21}, {20, 11},
              {21, 19}, {22, 69}},
         {{"89.32.0.0/12", 1}, {"62.182.16.0/21", 82}, {"195.242.244.0/22", 169}}},
        {27, {{12, 2}, {13, 7}, {14, 14}, {15, 15}, {16, 62}, {17, 30}, {18, 63}, {19, 142}, {20, 104}, {21, 65},
              {22, 55}},
         {{"91.192.8.0/22", 1}, {"217.65.32.0/19", 360}, {"80.112.0.0/14", 539}, {"82.168.0.0/13", 551},
          {"83.80.0.0/13", 552}, {"84.24.0.0/13", 553}, {"84.80.0.0/13", 554}, {"85.144.0.0/13", 555},
          {"87.208.0.0/13", 556}, {"92.64.0.0/13", 557}, {"77.160.0.0/12", 558}, {"86.80.0.0/12", 559}}},
        {28, {{20, 1}, {21, 1}}, {{"196.202.240.0/21", 1}, {"64.57.112.0/20", 2}}},
        {29, {{16, 2}, {17, 1}, {18, 4}, {19, 3}, {20, 3}},
         {{"164.73.0.0/16", 1}, {"200.40.0.0/16", 2}, {"190.64.0.0/17", 3}, {"200.108.192.0/18", 4},
          {"201.221.0.0/18", 5}, {"200.125.0.0/18", 6}, {"201.217.128.0/18", 7}, {"190.0.128.0/19", 8},
          {"200.58.128.0/19", 9}, {"200.2.32.0/19", 10}, {"200.124.192.0/20", 11}, {"200.115.64.0/20", 12},
          {"200.71.0.0/20", 13}}},
        {30, {{14, 2}, {15, 2}, {16, 5}, {17, 13}, {18, 21}, {19, 31}, {20, 21}, {21, 25}, {22, 13}},
         {{"192.153.224.0/22", 1}, {"124.104.0.0/14", 133}}},
        // Hungary: the country holds one /14 and too few /15 networks; /16 networks stand in.
        {31, {{14, 2 - 1}, {15, 6 - 2}, {16, 10 + 3}, {17, 13}, {18, 26}, {19, 43}, {20, 32}, {21, 8}, {22, 5}},
         {{"84.0.0.0/14", 1}, {"193.151.116.0/22", 145}}},
        {32, {{14, 1}, {15, 2}, {16, 34}, {17, 8}, {18, 11}, {19, 29}, {20, 13}},
         {{"190.44.0.0/14", 1}, {"200.89.64.0/20", 98}}},
        // Lithuania: two of its /15 networks are /16 networks.
        {33, {{13, 1}, {15, 3 - 2}, {16, 7 + 2}, {17, 4}, {18, 11}, {19, 23}, {20, 14}, {21, 5}, {22, 2}},
         {{"78.56.0.0/13", 1}, {"193.34.84.0/22", 70}}},
        {34, {{10, 1}, {11, 2}, {12, 3}, {13, 1}, {14, 3}, {15, 7}, {16, 20}, {18, 1}, {19, 6}, {20, 8}},
         {{"189.128.0.0/10", 1}, {"201.128.0.0/11", 2}, {"201.96.0.0/11", 3}, {"148.224.0.0/12", 4},
          {"148.208.0.0/12", 5}, {"201.160.0.0/12", 6}, {"148.240.0.0/13", 7}, {"192.100.224.0/20", 52}}},
        // Austria: two of its /14 networks are /15 networks.
        {35, {{13, 1}, {14, 4 - 2}, {15, 8 + 2}, {16, 26}, {17, 12}, {18, 21}, {19, 102}, {20, 44}},
         {{"84.112.0.0/13", 1}, {"86.32.0.0/15", 9}, {"62.182.0.0/16", 37}, {"212.119.128.0/19", 74},
          {"62.173.128.0/19", 92}, {"213.147.192.0/19", 155}, {"80.69.240.0/20", 218}}},
        {57, {{14, 1}, {16, 5}, {17, 5}, {18, 19}, {19, 75}, {20, 56}, {21, 71}, {22, 291}},
         {{"77.120.0.0/14", 1}, {"77.52.0.0/16", 2}, {"89.209.0.0/16", 3}, {"91.124.0.0/16", 4},
          {"194.44.0.0/16", 5}, {"195.123.0.0/16", 6}, {"195.242.200.0/22", 523}}},
    };
    return kShapes;
}
// clang-format on

TEST(CountryDataTablesFiveToUkraineTest, EachBlockHasItsCountLengthsAndNetworksAtTheirPlaces) {
    for (const Shape& s : shapes()) {
        const CountryBlock& b = block(s.number);
        SCOPED_TRACE(b.hit_text);
        ASSERT_EQ(static_cast<int>(b.entries.size()), b.declared_entries);
        std::map<int, int> prefixes;
        for (const NetworkEntry& e : b.entries) ++prefixes[e.prefix];
        EXPECT_EQ(prefixes, s.prefixes);
        const std::vector<std::string> list = texts(b);
        for (const auto& [network, place] : s.placed) {
            ASSERT_LE(place, static_cast<int>(list.size())) << network;
            EXPECT_EQ(list[place - 1], network) << place;
        }
        EXPECT_EQ(s.placed.front().second, 1);
        EXPECT_EQ(s.placed.back().second, b.declared_entries);
    }
}

TEST(CountryDataTablesFiveToUkraineTest, JapanListsItsWideNetworksInFull) {
    // Every Japan network of /12 or shorter; no other block here has one but Germany, Romania and
    // Mexico, whose own are all fixed at their places.
    std::set<std::string> wide;
    for (const NetworkEntry& e : block(19).entries)
        if (e.prefix <= 12) wide.insert(text(e));
    EXPECT_EQ(wide,
              (std::set<std::string>{
                  "43.0.0.0/8",     "126.0.0.0/8",    "133.0.0.0/8",    "60.64.0.0/10",  "219.0.0.0/10",
                  "220.0.0.0/10",   "60.128.0.0/11",  "150.32.0.0/11",  "150.64.0.0/11", "202.224.0.0/11",
                  "210.128.0.0/11", "219.96.0.0/11",  "219.160.0.0/11", "221.32.0.0/11", "221.64.0.0/11",
                  "59.128.0.0/12",  "60.32.0.0/12",   "61.112.0.0/12",  "61.192.0.0/12", "118.0.0.0/12",
                  "122.16.0.0/12",  "122.208.0.0/12", "125.192.0.0/12", "150.16.0.0/12", "157.64.0.0/12",
                  "202.208.0.0/12", "210.160.0.0/12", "210.224.0.0/12", "211.0.0.0/12",  "218.112.0.0/12",
                  "218.128.0.0/12", "219.192.0.0/12", "220.208.0.0/12", "221.16.0.0/12", "221.96.0.0/12",
                  "221.240.0.0/12", "222.0.0.0/12"}));
    for (const int number : {20, 21, 22, 23, 25, 28, 29, 30, 31, 32, 57})
        for (const NetworkEntry& e : block(number).entries) EXPECT_GT(e.prefix, 13) << text(e);
}

// The order of each list: by prefix length (falling or rising), and by address inside one length
// where the list says so.
TEST(CountryDataTablesFiveToUkraineTest, ListsStandInTheirOrder) {
    enum class Lengths { kFalling, kRising };
    struct Order {
        int number;
        Lengths lengths;
        bool by_address;
        int ordered;  // the order holds for this many networks from the start
    };
    const Order orders[] = {
        {19, Lengths::kFalling, true, 887}, {27, Lengths::kFalling, true, 559},
        {30, Lengths::kFalling, true, 133}, {26, Lengths::kRising, true, 169},
        {57, Lengths::kRising, true, 523},  {31, Lengths::kRising, false, 145},
        {32, Lengths::kRising, false, 98},  {33, Lengths::kRising, false, 70},
        {34, Lengths::kRising, false, 52},  {35, Lengths::kRising, false, 218},
    };
    for (const Order& o : orders) {
        const CountryBlock& b = block(o.number);
        SCOPED_TRACE(b.hit_text);
        for (int i = 1; i < o.ordered; ++i) {
            const NetworkEntry& x = b.entries[i - 1];
            const NetworkEntry& y = b.entries[i];
            if (o.lengths == Lengths::kFalling) {
                EXPECT_GE(x.prefix, y.prefix) << i + 1;
            } else {
                EXPECT_LE(x.prefix, y.prefix) << i + 1;
            }
            if (o.by_address && x.prefix == y.prefix) {
                EXPECT_LT(network_base(x), network_base(y)) << i + 1;
            }
        }
    }
    // Japan's three networks after the ordered ones.
    const std::vector<std::string> japan = texts(block(19));
    EXPECT_EQ(std::vector<std::string>(japan.end() - 3, japan.end()),
              (std::vector<std::string>{"222.230.0.1/16", "222.231.64.0/18", "222.231.128.0/17"}));
}

TEST(CountryDataTablesFiveToUkraineTest, GermanyRisesByAddressWithFiveDipsThenByLength) {
    const CountryBlock& b = block(24);
    std::vector<int> dips;
    for (int place = 2; place <= 771; ++place)
        if (network_base(b.entries[place - 1]) < network_base(b.entries[place - 2])) dips.push_back(place);
    EXPECT_EQ(dips, (std::vector<int>{42, 330, 376, 645, 716}));
    for (int place = 773; place <= 1100; ++place)
        EXPECT_LE(b.entries[place - 2].prefix, b.entries[place - 1].prefix) << place;
    // Every network of /20 or longer stands among the ones that rise by address.
    for (int place = 772; place <= 1100; ++place) EXPECT_LE(b.entries[place - 1].prefix, 19) << place;
}

TEST(CountryDataTablesFiveToUkraineTest, OnlyTheKnownNetworksStandTwiceOrHaveHostBitsSet) {
    std::map<std::string, int> twice;
    std::vector<std::string> host_bits;
    for (const int number : kBlocks) {
        const CountryBlock& b = block(number);
        std::map<std::string, int> seen;
        for (const NetworkEntry& e : b.entries) {
            ++seen[text(e)];
            if (!aligned(e)) host_bits.push_back(text(e));
            // Every base here ends in a whole 256, but for the one with host bits set.
            if (aligned(e)) {
                EXPECT_EQ(e.o4, 0) << text(e);
            }
        }
        for (const auto& [network, times] : seen)
            if (times > 1) twice[network] = times;
    }
    EXPECT_EQ(twice, (std::map<std::string, int>{
                         {"222.231.64.0/18", 2}, {"222.231.128.0/17", 2}, {"53.0.0.0/8", 2}}));
    EXPECT_EQ(host_bits, (std::vector<std::string>{"222.230.0.1/16"}));
}

// Networks of the block that share an address with some network of another block, each with the
// numbers of the blocks it shares with.
std::map<std::string, std::set<int>> shared_with_others(int number) {
    std::map<std::string, std::set<int>> out;
    const CountryBlock& b = block(number);
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& other : t.blocks) {
            if (other.number == number) continue;
            for (const NetworkEntry& e : b.entries)
                for (const NetworkEntry& o : other.entries)
                    if (share(e, o)) out[text(e)].insert(other.number);
        }
    return out;
}

TEST(CountryDataTablesFiveToUkraineTest, OnlyTheListedNetworksShareAddresses) {
    using Shared = std::map<std::string, std::set<int>>;
    const std::map<int, Shared> expected = {
        {24,
         {{"62.192.32.0/19", {17}},
          {"213.241.128.0/17", {17}},
          {"213.21.0.0/17", {17}},
          {"212.34.64.0/18", {17}},
          {"213.79.0.0/19", {17}},
          {"195.28.0.0/19", {18}},
          {"84.201.0.0/17", {38}},
          {"80.67.0.0/19", {67}},
          {"62.84.32.0/19", {68}}}},
        {26, {{"62.182.16.0/21", {35}}}},
        {27, {{"217.65.32.0/19", {3}}, {"80.112.0.0/14", {17}}}},
        {35,
         {{"62.182.0.0/16", {17, 18, 26}},
          {"62.173.128.0/19", {17}},
          {"213.147.192.0/19", {17}},
          {"86.32.0.0/15", {67}},
          {"212.119.128.0/19", {67}}}},
    };
    // Inside one block: Japan's two copies and its pair with the host bit, Germany's copy of
    // 53.0.0.0/8 and its two networks that lie inside others of its own.
    using Pairs = std::set<std::pair<std::string, std::string>>;
    const std::map<int, Pairs> inside = {
        {19,
         {{"222.231.64.0/18", "222.231.64.0/18"},
          {"222.231.128.0/17", "222.231.128.0/17"},
          {"222.230.0.0/16", "222.230.0.1/16"}}},
        {24,
         {{"53.0.0.0/8", "53.0.0.0/8"},
          {"80.67.16.0/20", "80.67.0.0/19"},
          {"84.201.0.0/17", "84.201.64.0/18"}}},
    };
    for (const int number : kBlocks) {
        SCOPED_TRACE(number);
        const auto it = expected.find(number);
        EXPECT_EQ(shared_with_others(number), it == expected.end() ? Shared{} : it->second);
        const CountryBlock& b = block(number);
        Pairs pairs;
        for (size_t i = 0; i < b.entries.size(); ++i)
            for (size_t j = i + 1; j < b.entries.size(); ++j)
                if (share(b.entries[i], b.entries[j])) pairs.emplace(text(b.entries[i]), text(b.entries[j]));
        const auto in = inside.find(number);
        EXPECT_EQ(pairs, in == inside.end() ? Pairs{} : in->second);
    }
}

// Addresses at the edges of these blocks' networks, through all fifteen tables.
TEST(CountryDataTablesFiveToUkraineTest, EdgesOfTheListedNetworksScoreOnlyTheirBlock) {
    struct Case {
        const char* address;
        int32_t points;
    };
    // clang-format off
    const Case cases[] = {
        {"195.94.0.1", 2200}, {"195.94.31.255", 2200}, {"195.94.32.0", 0}, {"195.94.0.0", 0},
        {"84.255.128.1", 1140}, {"212.0.192.1", 1000}, {"85.72.0.1", 650}, {"213.142.159.255", 650},
        {"213.191.128.1", 820 + 500}, {"213.191.159.255", 820 + 500}, {"213.191.128.0", 0}, {"213.191.160.0", 0},
        {"41.248.0.1", 1150}, {"41.251.255.255", 1150}, {"41.248.0.0", 0}, {"41.252.0.0", 0},
        {"89.32.0.1", 1250}, {"89.47.255.255", 1250}, {"89.32.0.0", 0}, {"89.48.0.0", 0},
        {"195.242.244.1", 1250}, {"195.242.247.255", 1250},
        {"86.80.0.1", 380}, {"86.95.255.255", 380}, {"86.80.0.0", 0}, {"86.96.0.0", 0},
        {"91.192.8.1", 380}, {"91.192.11.255", 380}, {"91.192.8.0", 0}, {"91.192.12.0", 0},
        {"196.202.240.1", 780}, {"64.57.112.1", 780}, {"200.71.0.1", 1080}, {"124.104.0.1", 1500},
        {"84.0.0.1", 1135 + 100}, {"84.3.255.255", 1135 + 100}, {"84.0.0.0", 0}, {"84.4.0.0", 0},
        {"190.44.0.1", 1075}, {"78.56.0.1", 950}, {"189.128.0.1", 510},
        {"84.112.0.1", 800 + 120}, {"80.69.240.1", 800 + 120},
        {"77.120.0.1", 1500}, {"195.242.200.1", 1500},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        test::TestMain t;
        t.m.us_or_aus = 1;
        country_checks(t.m, ip_to_number(c.address));
        EXPECT_EQ(t.m.message.spam_index, c.points);
        EXPECT_FALSE(t.m.message.purge_flag);
    }
}

}  // namespace
}  // namespace qf
