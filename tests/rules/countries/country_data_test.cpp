// The networks of the country tables whose lists are complete (China to Russia, and table 8 to
// table 10): per block its count, its prefix lengths, its first octets where they are fixed, its
// first, last and telling networks at their places, the order of its list, and which addresses it
// shares with other blocks; and the count of every block of the fifteen tables.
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

// Walks every table in order and returns the first block with this number; an unknown number
// throws, which gtest reports as a failure of the running test.
const CountryBlock& block(int number) {
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& b : t.blocks)
            if (b.number == number) return b;
    throw std::logic_error("no such block");
}

// Keeps the order of entries, so the network at 1-based place p is out[p - 1].
std::vector<std::string> texts(const CountryBlock& b) {
    std::vector<std::string> out;
    for (const NetworkEntry& e : b.entries) out.push_back(text(e));
    return out;
}

bool share(const NetworkEntry& a, const NetworkEntry& b) {
    return network_base(a) < network_end(b) && network_base(b) < network_end(a);
}

struct Shape {
    int number;
    std::map<int, int> prefixes;      // prefix length -> networks
    // Only Russia's blocks 17 and 18 fill this in; for them the whole count per first octet must
    // match.
    std::map<int, int> first_octets;  // empty: not fixed
    std::string first;
    std::string last;  // empty: not fixed
    // Networks the block holds, with their place in the list (0: anywhere).
    std::vector<std::pair<std::string, int>> telling;
};

// The spread over the sixteen blocks of the first three tables is fixed; how it is split among
// the blocks follows how many networks of each length each country holds.
// clang-format off
const std::vector<Shape>& shapes() {
    // Built once on first call and shared by every later call.
    static const std::vector<Shape> kShapes = {
        {1, {{10, 5}, {11, 15}, {12, 29}, {13, 42}, {14, 55}, {15, 69}, {16, 84}, {17, 47}, {18, 55}, {19, 103},
             {20, 88}, {21, 39}, {22, 32}}, {}, "59.192.0.0/10", "203.119.32.0/22",
         {{"61.128.0.0/10", 0}, {"116.128.0.0/10", 0}, {"117.128.0.0/10", 0}, {"120.192.0.0/10", 0},
          {"58.32.0.0/11", 0}, {"60.0.0.0/11", 0}, {"218.0.0.0/11", 0}, {"222.192.0.0/11", 0}}},
        {2, {{17, 4}, {18, 5}, {19, 12}, {20, 10}}, {}, "88.207.128.0/17", "", {{"212.66.64.0/19", 0}}},
        {3, {{13, 2}, {14, 4}, {15, 8}, {16, 20}, {17, 4}, {18, 7}, {19, 17}, {20, 16}, {21, 5}, {22, 6}, {23, 6},
             {26, 1}}, {}, "62.0.0.0/16", "",
         {{"193.243.183.128/26", 0}, {"91.194.4.0/23", 0}, {"91.194.114.0/23", 0}, {"91.195.162.0/23", 0},
          {"193.109.78.0/23", 0}, {"193.254.206.0/23", 0}, {"195.62.18.0/23", 0}, {"217.65.32.0/20", 0}}},
        {4, {{13, 1}, {14, 3}, {15, 6}, {16, 18}, {17, 10}, {18, 10}, {19, 18}, {20, 6}, {21, 3}, {22, 3}}, {},
         "85.240.0.0/13", "", {}},
        {5, {{10, 1}, {11, 2}, {12, 6}, {13, 10}, {14, 19}, {15, 21}, {16, 74}, {17, 23}, {18, 45}, {19, 168},
             {20, 123}, {21, 60}, {22, 50}}, {}, "79.0.0.0/10", "",
         {{"87.0.0.0/11", 0}, {"88.32.0.0/11", 0}, {"62.152.32.0/19", 0}, {"80.234.0.0/17", 0},
          {"213.159.192.0/19", 0}, {"213.178.32.0/19", 0}, {"195.62.32.0/19", 0}, {"213.144.192.0/19", 0}}},
        {6, {{14, 1}, {15, 1}, {16, 4}, {17, 2}, {18, 1}, {19, 3}, {20, 2}, {21, 1}}, {}, "86.96.0.0/14", "",
         {{"217.25.208.0/20", 0}}},
        {7, {{19, 2}, {20, 1}}, {}, "202.90.64.0/19", "", {}},
        {8, {{16, 1}, {17, 2}, {18, 3}, {19, 4}, {20, 2}, {21, 1}, {24, 1}}, {}, "200.105.128.0/18", "",
         {{"200.9.168.0/24", 0}}},
        {9, {{16, 3}, {17, 2}, {18, 5}, {19, 14}, {20, 14}, {21, 5}, {22, 3}}, {}, "80.70.240.0/20", "", {}},
        {10, {{13, 1}, {14, 3}, {15, 7}, {16, 18}, {17, 11}, {18, 36}, {19, 81}, {20, 64}, {21, 25}, {22, 18}}, {},
         "90.176.0.0/13", "", {}},
        {11, {{14, 8}, {15, 7}, {16, 12}, {17, 12}, {18, 23}, {19, 50}, {20, 38}, {21, 16}, {22, 15}}, {},
         "190.16.0.0/14", "190.17.0.0/16", {}},
        {12, {{14, 2}, {15, 1}, {16, 4}, {17, 3}, {18, 5}, {19, 7}, {20, 6}, {21, 2}, {22, 3}}, {}, "190.40.0.0/14",
         "", {}},
        {13, {{10, 1}, {12, 3}, {13, 4}, {14, 7}, {15, 12}, {16, 28}, {17, 15}, {18, 24}, {19, 50}, {20, 50},
              {21, 45}, {22, 45}}, {}, "117.192.0.0/10", "", {}},
        {14, {{15, 1}, {16, 9}, {17, 18}, {18, 31}, {19, 70}, {20, 29}, {21, 12}, {22, 13}}, {}, "91.192.236.0/22",
         "", {}},
        {15, {{13, 2}, {14, 3}, {15, 8}, {16, 23}, {17, 8}, {18, 22}, {19, 45}, {20, 41}}, {}, "41.240.0.0/13", "",
         {}},
        {16, {{14, 5}, {15, 8}, {16, 25}, {17, 18}, {18, 19}, {19, 25}, {20, 17}, {21, 7}, {22, 8}}, {},
         "58.8.0.0/14", "", {}},
        // Russia, part 1. The country holds too few /16 networks outside the other blocks: 21 of the
        // 48 are /20 networks instead (the table file's header lists the shortfall).
        {17, {{14, 3}, {15, 20}, {16, 48 - 21}, {17, 78}, {18, 184}, {19, 475}, {20, 396 + 21}},
         {{62, 50}, {77, 75}, {78, 40}, {79, 36}, {80, 117}, {81, 83}, {82, 40}, {83, 41}, {84, 24}, {85, 57},
          {86, 10}, {87, 28}, {88, 20}, {89, 84}, {90, 6}, {91, 29}, {92, 42}, {93, 33}, {193, 4}, {194, 15},
          {195, 62}, {212, 91}, {213, 75}, {217, 142}},
         "91.76.0.0/14", "91.190.112.0/20",
         {{"85.172.0.0/14", 2}, {"85.140.0.0/14", 3}, {"77.50.0.0/15", 4}, {"92.124.0.0/15", 5},
          {"89.112.0.0/15", 6}, {"217.106.0.0/15", 7}, {"92.100.0.0/15", 8}, {"78.36.0.0/15", 9},
          {"79.164.0.0/15", 10}, {"77.34.0.0/15", 11}, {"194.84.0.0/15", 12}, {"193.232.0.0/15", 13},
          {"195.208.0.0/15", 14}, {"89.178.0.0/15", 15}, {"81.176.0.0/15", 16}, {"78.106.0.0/15", 17},
          {"79.104.0.0/15", 18}, {"212.192.0.0/15", 19}, {"93.80.0.0/15", 20}, {"193.124.0.0/15", 21},
          {"90.150.0.0/15", 22}, {"90.188.0.0/15", 23}, {"88.205.128.0/17", 0}, {"88.206.0.0/17", 0},
          {"195.42.160.0/19", 0}}},
        // Russia, part 2.
        {18, {{21, 234}, {22, 187}},
         {{62, 8}, {77, 31}, {78, 21}, {79, 17}, {83, 14}, {85, 10}, {87, 10}, {88, 7}, {89, 19}, {91, 116},
          {92, 9}, {93, 39}, {193, 35}, {194, 31}, {195, 54}},
         "93.93.136.0/21", "194.150.124.0/22", {{"93.93.144.0/21", 0}, {"195.42.156.0/22", 0}}},
        // Tables 8 to 10. Egypt's 196.202.0.0/17 and Nigeria's 196.1.176.0/20 end where two networks
        // of Sudan begin. Brazil holds one /11 network too few and France one /10 network too few:
        // a network of the next length the block counts stands in for each.
        // Ecuador
        {36, {{16, 1}, {18, 7}, {19, 11}, {20, 8}}, {}, "157.100.0.0/16", "",
         {{"200.25.128.0/18", 0}, {"200.25.192.0/20", 0}}},
        // Kuwait
        {37, {{16, 3}, {17, 2}, {18, 2}, {19, 10}, {20, 5}}, {}, "62.150.0.0/16", "",
         {{"80.184.0.0/16", 0}, {"62.215.0.0/16", 0}}},
        // Norway
        {38, {{13, 2}, {14, 3}, {15, 8}, {16, 20}, {17, 17}, {18, 24}, {19, 78}, {20, 38}}, {}, "88.88.0.0/13", "",
         {{"84.208.0.0/13", 0}, {"84.201.0.0/18", 0}}},
        // Latvia
        {39, {{16, 3}, {17, 10}, {18, 10}, {19, 26}, {20, 13}}, {}, "85.254.0.0/16", "",
         {{"87.110.0.0/16", 0}, {"81.198.0.0/16", 0}}},
        // Macedonia
        {40, {{16, 1}, {17, 3}, {18, 1}, {19, 10}, {20, 1}, {21, 2}}, {}, "62.162.0.0/16", "",
         {}},
        // Saudi Arabia
        {41, {{15, 2}, {16, 4}, {17, 8}, {18, 9}, {19, 39}}, {}, "85.208.0.0/15", "",
         {{"89.4.0.0/15", 0}}},
        // Egypt
        {42, {{14, 1}, {15, 2}, {16, 5}, {17, 6}, {18, 6}, {19, 21}, {20, 5}, {22, 1}}, {}, "62.240.96.0/19", "",
         {{"217.52.0.0/14", 0}, {"196.202.0.0/17", 0}}},
        // Guatemala
        {43, {{16, 1}, {17, 1}, {18, 4}, {19, 5}, {20, 1}, {23, 1}}, {}, "200.119.128.0/19", "",
         {{"168.234.0.0/16", 0}}},
        // Slovakia
        {44, {{16, 6}, {17, 8}, {18, 9}, {19, 28}, {20, 15}, {22, 1}}, {}, "213.81.128.0/17", "",
         {{"193.87.0.0/16", 0}, {"195.168.0.0/16", 0}, {"194.160.0.0/16", 0}, {"85.248.0.0/16", 0}, {"89.173.0.0/16", 0}, {"87.197.0.0/16", 0}}},
        // Mauritius
        {45, {{17, 1}, {19, 4}, {20, 4}, {21, 2}, {24, 1}}, {}, "196.192.96.0/20", "",
         {{"41.212.128.0/17", 0}}},
        // Dominican Republic
        {46, {{16, 1}, {17, 3}, {18, 3}, {19, 4}, {20, 1}, {21, 6}, {22, 1}}, {}, "64.32.64.0/18", "",
         {{"200.88.0.0/16", 0}}},
        // Venezuela
        {47, {{14, 2}, {15, 4}, {16, 11}, {17, 5}, {18, 6}, {19, 7}, {20, 6}, {21, 8}, {22, 3}}, {}, "200.3.0.0/21", "",
         {{"201.208.0.0/14", 0}, {"190.36.0.0/14", 0}}},
        // Panama
        {48, {{14, 1}, {15, 1}, {16, 2}, {18, 2}, {19, 5}, {20, 3}, {21, 2}}, {}, "200.115.128.0/19", "",
         {{"201.224.0.0/14", 0}}},
        // Colombia
        {49, {{14, 1}, {15, 8}, {16, 10}, {17, 5}, {18, 19}, {19, 42}, {20, 20}, {21, 12}, {22, 2}}, {}, "190.144.0.0/14", "",
         {}},
        // Ghana
        {50, {{19, 10}, {20, 1}}, {}, "213.172.128.0/19", "",
         {}},
        // El Salvador
        {51, {{16, 2}, {17, 2}, {19, 3}, {20, 2}}, {}, "200.106.224.0/20", "",
         {{"168.243.0.0/16", 0}, {"201.247.0.0/16", 0}}},
        // Qatar
        {52, {{11, 1}, {14, 1}}, {}, "98.92.0.0/11", "98.224.0.0/14",
         {}},
        // Turkey
        {53, {{11, 2}, {12, 1}, {14, 1}, {15, 4}, {16, 15}, {17, 12}, {18, 18}, {19, 53}, {20, 24}, {21, 19}, {22, 3}}, {}, "78.160.0.0/11", "",
         {{"88.224.0.0/11", 0}, {"213.138.0.0/19", 0}}},
        // Hong Kong
        {54, {{14, 5}, {15, 12}, {16, 34}, {17, 20}, {18, 31}, {19, 64}, {20, 66}, {21, 42}, {22, 41}}, {}, "118.140.0.0/14", "",
         {{"218.188.0.0/14", 0}, {"219.76.0.0/14", 0}, {"221.124.0.0/14", 0}, {"218.252.0.0/14", 0}}},
        // Denmark
        {55, {{12, 1}, {13, 2}, {14, 4}, {15, 8}, {16, 28}, {17, 12}, {18, 21}, {19, 46}, {20, 26}}, {}, "87.48.0.0/12", "217.28.160.0/20",
         {{"130.227.0.0/16", 0}, {"130.228.0.0/16", 0}, {"195.158.224.0/19", 0}, {"213.159.160.0/19", 0}}},
        // Malaysia
        {56, {{14, 3}, {15, 5}, {16, 18}, {17, 8}, {18, 8}, {19, 20}, {20, 21}, {21, 14}, {22, 3}}, {}, "60.48.0.0/14", "202.137.252.0/22",
         {{"60.52.0.0/15", 0}, {"60.54.0.0/16", 0}}},
        // Sudan
        {58, {{18, 2}, {19, 4}, {22, 1}}, {}, "41.202.160.0/19", "212.0.128.0/19",
         {{"41.209.64.0/18", 2}, {"41.223.160.0/22", 3}, {"196.1.192.0/18", 4}, {"196.29.60.0/19", 5}, {"196.202.128.0/19", 6}}},
        // Nicaragua
        {59, {{16, 1}, {18, 1}, {20, 1}}, {}, "200.85.160.0/20", "200.62.64.0/18",
         {{"165.98.0.0/16", 2}}},
        // Korea
        {60, {{10, 2}, {11, 8}, {12, 11}, {13, 20}, {14, 17}, {15, 22}, {16, 73}, {17, 24}, {18, 54}, {19, 63}, {20, 30}, {21, 15}, {22, 9}}, {}, "121.128.0.0/10", "203.128.236.0/22",
         {{"211.192.0.0/10", 2}, {"59.0.0.0/11", 3}, {"118.32.0.0/11", 4}, {"119.192.0.0/11", 5}, {"125.128.0.0/11", 6}, {"203.224.0.0/11", 7}, {"210.96.0.0/11", 8}, {"211.32.0.0/11", 9}, {"220.64.0.0/11", 10}, {"222.231.0.0/18", 0}}},
        // Brazil
        {61, {{9, 1}, {10, 2}, {11, 1}, {13, 2}, {15, 4}, {16, 20}, {18, 1}, {19, 1}, {20, 6}, {21, 9}, {22, 26}}, {}, "200.128.0.0/9", "",
         {{"201.0.0.0/10", 2}, {"189.0.0.0/10", 3}}},
        // Taiwan
        {62, {{11, 1}, {12, 6}, {13, 10}, {14, 12}, {15, 21}, {16, 36}, {17, 19}, {18, 19}, {19, 33}, {20, 38}, {21, 12}, {22, 8}, {23, 7}, {24, 10}}, {}, "58.86.0.0/16", "",
         {{"120.96.0.0/11", 0}, {"192.72.3.0/24", 0}, {"192.72.4.0/22", 0}}},
        // Vietnam
        {63, {{12, 2}, {13, 1}, {14, 2}, {15, 2}, {16, 1}, {17, 5}, {18, 7}, {19, 4}, {20, 7}, {21, 15}, {22, 9}}, {}, "58.186.0.0/15", "",
         {{"116.96.0.0/12", 0}, {"123.16.0.0/12", 0}}},
        // Pakistan
        {64, {{16, 2}, {17, 2}, {18, 9}, {19, 25}, {20, 31}, {21, 6}, {22, 4}}, {}, "116.71.0.0/16", "",
         {{"59.103.0.0/16", 2}}},
        // Poland
        {65, {{11, 1}, {12, 1}, {13, 2}, {14, 6}, {15, 4}, {16, 35}, {17, 28}, {18, 59}, {19, 107}, {20, 62}, {21, 82}, {22, 163}}, {}, "83.0.0.0/11", "193.42.228.0/22",
         {{"213.149.0.0/19", 0}, {"83.142.8.0/21", 0}}},
        // Spain
        {66, {{11, 2}, {12, 4}, {13, 5}, {14, 8}, {15, 22}, {16, 32}, {17, 26}, {18, 31}, {19, 107}, {20, 69}, {21, 52}, {22, 17}}, {}, "83.32.0.0/11", "195.135.192.0/22",
         {{"88.0.0.0/11", 0}}},
        // Sweden
        {67, {{12, 5}, {13, 3}, {14, 8}, {15, 11}, {16, 49}, {17, 23}, {18, 54}, {19, 130}, {20, 90}, {21, 37}, {22, 41}}, {}, "83.176.0.0/12", "193.93.168.0/22",
         {{"193.10.0.0/15", 0}, {"193.12.0.0/14", 0}, {"86.32.0.0/15", 0}, {"212.119.128.0/19", 0}, {"213.159.160.0/19", 0}, {"212.66.64.0/19", 0}, {"80.67.0.0/20", 0}}},
        // Kazakhstan
        {68, {{16, 1}, {17, 3}, {18, 6}, {19, 13}, {20, 18}, {21, 9}, {22, 2}}, {}, "62.84.32.0/19", "217.196.16.0/20",
         {}},
        // France
        {69, {{8, 1}, {9, 1}, {10, 2}, {11, 4}, {12, 7}, {13, 9}, {14, 13}, {15, 17}, {16, 53}, {17, 14}, {18, 53}, {19, 115}, {20, 101}, {21, 81}, {22, 41}}, {}, "57.0.0.0/8", "195.234.248.0/22",
         {{"90.0.0.0/9", 2}, {"86.64.0.0/12", 0}, {"86.63.224.0/19", 0}, {"213.138.0.0/19", 0}, {"213.144.192.0/19", 0}}},
        // Indonesia
        {70, {{13, 1}, {15, 2}, {16, 10}, {17, 8}, {18, 13}, {19, 50}, {20, 83}, {21, 82}, {22, 11}}, {}, "125.160.0.0/13", "218.100.32.0/22",
         {{"118.96.0.0/15", 0}, {"118.98.0.0/16", 0}, {"222.124.0.0/16", 12}, {"222.124.0.0/16", 13}, {"222.165.192.0/18", 33}, {"222.165.192.0/18", 34}, {"222.229.80.0/21", 248}, {"222.229.80.0/21", 249}}},
        // Singapore
        {71, {{15, 5}, {16, 30}, {17, 9}, {18, 26}, {19, 42}, {20, 25}, {21, 19}, {22, 12}}, {}, "203.116.0.0/15", "202.160.120.0/22",
         {{"203.118.0.0/18", 0}}},
        // Nigeria
        {72, {{17, 2}, {18, 3}, {19, 12}, {20, 15}, {21, 4}, {22, 10}}, {}, "41.203.64.0/19", "217.117.0.0/20",
         {{"196.1.176.0/20", 0}}},
    };
    return kShapes;
}
// clang-format on

TEST(CountryDataTest, EachBlockHasItsCountLengthsOctetsAndTellingNetworks) {
    for (const Shape& s : shapes()) {
        const CountryBlock& b = block(s.number);
        SCOPED_TRACE(b.hit_text);
        // ASSERT stops the whole test at the first block whose list differs from its declared
        // count, because the checks below index into the list by place.
        ASSERT_EQ(static_cast<int>(b.entries.size()), b.declared_entries);
        std::map<int, int> prefixes, octets;
        for (const NetworkEntry& e : b.entries) {
            ++prefixes[e.prefix];
            // Counted for every block but compared only where first_octets is set.
            ++octets[e.o1];
        }
        EXPECT_EQ(prefixes, s.prefixes);
        if (!s.first_octets.empty()) {
            EXPECT_EQ(octets, s.first_octets);
        }
        const std::vector<std::string> list = texts(b);
        EXPECT_EQ(list.front(), s.first);
        if (!s.last.empty()) {
            EXPECT_EQ(list.back(), s.last);
        }
        for (const auto& [network, place] : s.telling) {
            if (place != 0) {
                // at() throws if the place is beyond the list, so a wrong place fails the test
                // instead of reading past the end.
                EXPECT_EQ(list.at(place - 1), network);
            } else {
                EXPECT_NE(std::find(list.begin(), list.end(), network), list.end()) << network;
            }
        }
        // Only Indonesia lists networks twice: three of them, each copy right after the other.
        std::set<std::string> twice;
        // Each copy of a repeated network hits this branch, so the count of 2 is checked for both
        // copies and the set keeps a single name. That the copies stand next to each other is
        // checked by Indonesia's telling places (12 and 13, 33 and 34, 248 and 249).
        for (size_t i = 0; i < list.size(); ++i)
            if (std::count(list.begin(), list.end(), list[i]) > 1) {
                EXPECT_EQ(std::count(list.begin(), list.end(), list[i]), 2) << list[i];
                twice.insert(list[i]);
            }
        const std::set<std::string> indonesia = {"222.124.0.0/16", "222.165.192.0/18", "222.229.80.0/21"};
        // Every block other than 70 must list no network twice.
        EXPECT_EQ(twice, s.number == 70 ? indonesia : std::set<std::string>{});
    }
}

TEST(CountryDataTest, TheFirstThreeTablesSpreadTheirLengthsAsFixed) {
    std::map<int, int> spread;
    // Sums prefix lengths over blocks 1 to 16 together. For example, /10 is 5 from block 1, 1 from
    // block 5 and 1 from block 13, giving 7; /26 comes from block 3 alone.
    for (int number = 1; number <= 16; ++number)
        for (const NetworkEntry& e : block(number).entries) ++spread[e.prefix];
    EXPECT_EQ(spread, (std::map<int, int>{{10, 7},
                                          {11, 17},
                                          {12, 38},
                                          {13, 62},
                                          {14, 110},
                                          {15, 149},
                                          {16, 323},
                                          {17, 179},
                                          {18, 291},
                                          {19, 669},
                                          {20, 507},
                                          {21, 221},
                                          {22, 196},
                                          {23, 6},
                                          {24, 1},
                                          {26, 1}}));
}

TEST(CountryDataTest, RussiaListsRiseByLengthWithAlignedBases) {
    for (const int number : {17, 18}) {
        const CountryBlock& b = block(number);
        SCOPED_TRACE(b.miss_text);
        for (size_t i = 0; i < b.entries.size(); ++i) {
            const NetworkEntry& e = b.entries[i];
            EXPECT_EQ(e.o4, 0) << text(e);
            const auto size = static_cast<uint64_t>(network_end(e) - network_base(e));
            // size is end minus base, so a base holding host bits leaves a remainder here.
            EXPECT_EQ(static_cast<uint64_t>(network_base(e)) % size, 0u) << text(e);
            if (i > 0) {
                EXPECT_LE(b.entries[i - 1].prefix, e.prefix) << text(e);
            }
        }
    }
}

// Networks of the block that share an address with some network of another block, each with the
// numbers of the blocks it shares with.
std::map<std::string, std::set<int>> shared_with_others(int number) {
    // Compares every network of this block with every network of every other block in all tables,
    // including blocks this test does not check as complete. A network that shares with several
    // blocks collects all of their numbers.
    std::map<std::string, std::set<int>> out;
    const CountryBlock& b = block(number);
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& other : t.blocks) {
            // Skipping the block's own number keeps its internal overlaps out; those are checked
            // separately as pairs.
            if (other.number == number) continue;
            for (const NetworkEntry& e : b.entries)
                for (const NetworkEntry& o : other.entries)
                    if (share(e, o)) out[text(e)].insert(other.number);
        }
    return out;
}

// Within one block only argentina's last network lies inside another of its own, and Indonesia's
// three networks listed twice share with their copies; across blocks,
// only the networks listed share addresses (with Russia, Sweden, the Netherlands, France, Germany,
// Austria, Poland and Denmark).
TEST(CountryDataTest, OnlyTheListedNetworksShareAddresses) {
    const std::map<int, std::map<std::string, std::set<int>>> expected = {
        {2, {{"212.66.64.0/19", {67}}}},
        {3, {{"217.65.32.0/20", {27}}}},
        {5,
         {{"62.152.32.0/19", {17}},
          {"80.234.0.0/17", {17}},
          {"213.159.192.0/19", {17}},
          {"213.178.32.0/19", {17}},
          {"195.62.32.0/19", {18}},
          {"213.144.192.0/19", {69}}}},
        {6, {{"217.25.208.0/20", {17}}}},
        {17,
         {{"80.234.0.0/17", {5}},
          {"62.152.32.0/19", {5}},
          {"213.159.192.0/19", {5}},
          {"213.178.32.0/19", {5}},
          {"217.25.208.0/20", {6}},
          {"62.192.32.0/19", {24}},
          {"213.79.0.0/19", {24}},
          {"213.241.192.0/18", {24}},
          {"213.21.0.0/18", {24}},
          {"212.34.96.0/19", {24}},
          {"80.115.192.0/19", {27}},
          {"62.173.128.0/19", {35}},
          {"213.147.192.0/19", {35}},
          {"62.182.32.0/20", {35}},
          {"62.182.64.0/20", {35}},
          {"62.182.192.0/20", {35}},
          {"213.149.0.0/19", {65}}}},
        {38, {{"84.201.0.0/18", {24}}}},
        {53, {{"213.138.0.0/19", {69}}}},
        {55, {{"195.158.224.0/19", {18}}, {"213.159.160.0/19", {67}}}},
        // Japan's 222.230.0.1/16 ends at 222.231.0.1: the two blocks hold no whole address in
        // common, only the numbers between 222.231.0.0 and 222.231.0.1.
        {60, {{"222.231.0.0/18", {19}}}},
        {65, {{"213.149.0.0/19", {17}}, {"83.142.8.0/21", {18}}}},
        {67,
         {{"86.32.0.0/15", {35}},
          {"212.119.128.0/19", {35}},
          {"213.159.160.0/19", {55}},
          {"212.66.64.0/19", {2}},
          {"80.67.0.0/20", {24}}}},
        {68, {{"62.84.32.0/19", {24}}}},
        {69, {{"213.138.0.0/19", {53}}, {"213.144.192.0/19", {5}}}},
        {18,
         {{"195.62.32.0/22", {5}},
          {"195.62.60.0/22", {5}},
          {"195.28.20.0/22", {24}},
          {"62.182.8.0/21", {35}},
          {"62.182.24.0/21", {35}},
          {"62.182.48.0/21", {35}},
          {"62.182.88.0/21", {35}},
          {"62.182.104.0/21", {35}},
          {"62.182.136.0/21", {35}},
          {"62.182.144.0/21", {35}},
          {"62.182.208.0/21", {35}},
          {"195.158.248.0/22", {55}},
          {"83.142.8.0/21", {65}}}},
    };
    std::vector<int> complete;
    // Leaves out blocks 19 to 35 and 57.
    for (int number = 1; number <= 72; ++number)
        if (number <= 18 || (number >= 36 && number != 57)) complete.push_back(number);
    for (const int number : complete) {
        SCOPED_TRACE(number);
        using Shared = std::map<std::string, std::set<int>>;
        using Pairs = std::vector<std::pair<std::string, std::string>>;
        const auto it = expected.find(number);
        const Shared none;
        EXPECT_EQ(shared_with_others(number), it == expected.end() ? none : it->second);
        const CountryBlock& b = block(number);
        Pairs inside;
        for (size_t i = 0; i < b.entries.size(); ++i)
            for (size_t j = i + 1; j < b.entries.size(); ++j)
                if (share(b.entries[i], b.entries[j]))
                    inside.emplace_back(text(b.entries[i]), text(b.entries[j]));
        const Pairs argentina = {{"190.16.0.0/14", "190.17.0.0/16"}};
        const Pairs indonesia = {{"222.124.0.0/16", "222.124.0.0/16"},
                                 {"222.165.192.0/18", "222.165.192.0/18"},
                                 {"222.229.80.0/21", "222.229.80.0/21"}};
        // Block 11 must hold its one nested pair, block 70 its three duplicate pairs, and every
        // other block none.
        EXPECT_EQ(inside, number == 11 ? argentina : number == 70 ? indonesia : Pairs{});
    }
}

TEST(CountryDataTest, TablesEightToTenKeepTheOrderOfTheirLists) {
    // From the shortest prefix to the longest.
    for (const int number : {55, 56, 60, 61, 64, 65, 66, 67, 69, 70, 71}) {
        const CountryBlock& b = block(number);
        SCOPED_TRACE(b.hit_text);
        // The prefix may stay the same or grow, but never fall, across each listed block.
        for (size_t i = 1; i < b.entries.size(); ++i)
            EXPECT_LE(b.entries[i - 1].prefix, b.entries[i].prefix) << text(b.entries[i]);
    }
    // Indonesia: by rising base within one length. Kazakhstan and Nigeria: by rising base, and no
    // network of theirs ends where another begins.
    const CountryBlock& indonesia = block(70);
    for (size_t i = 1; i < indonesia.entries.size(); ++i) {
        const NetworkEntry& e = indonesia.entries[i];
        const NetworkEntry& before = indonesia.entries[i - 1];
        if (before.prefix == e.prefix) {
            // LE rather than LT, because Indonesia's duplicate copies stand side by side with
            // equal bases.
            EXPECT_LE(network_base(before), network_base(e)) << text(e);
        }
    }
    for (const int number : {68, 72}) {
        const CountryBlock& b = block(number);
        SCOPED_TRACE(b.hit_text);
        std::set<double> ends;
        for (size_t i = 0; i < b.entries.size(); ++i) {
            if (i > 0) {
                // Strictly rising bases, so these two lists hold no duplicates.
                EXPECT_LT(network_base(b.entries[i - 1]), network_base(b.entries[i])) << text(b.entries[i]);
            }
            ends.insert(network_end(b.entries[i]));
        }
        for (const NetworkEntry& e : b.entries) EXPECT_FALSE(ends.contains(network_base(e))) << text(e);
    }
    // Taiwan lists a /24 network directly before the /22 network that begins where it ends.
    const std::vector<std::string> taiwan = texts(block(62));
    const auto it = std::find(taiwan.begin(), taiwan.end(), "192.72.3.0/24");
    ASSERT_NE(it, taiwan.end());
    ASSERT_NE(it + 1, taiwan.end());
    EXPECT_EQ(*(it + 1), "192.72.4.0/22");
}

// The number of networks of every block, as fixed for the fifteen tables: 13,155 in all.
// clang-format off
constexpr int kStatedCounts[72] = {
    663, 31, 96, 78, 602, 15, 3, 14, 46, 264, 181, 33, 284, 183, 152, 132, 1204, 421,
    890, 13, 15, 3, 67, 1100, 9, 169, 559, 2, 13, 133, 145, 98, 70, 52, 218,
    27, 22, 190, 62, 18, 62, 47, 13, 67, 12, 19, 52, 16, 119, 11, 9, 2, 152, 315, 148, 100, 523,
    7, 3, 348, 73, 232, 55, 79, 550, 375, 451, 52, 512, 260, 168, 46,
};
// clang-format on

// Every block holds the networks it counts, 13,155 in all; a list shorter than its count is named.
TEST(CountryDataTest, EveryBlockHoldsItsCountAndAllTablesHold13155Networks) {
    int stated_total = 0;
    for (const int n : kStatedCounts) stated_total += n;
    // Checks the table of counts itself, so a mistyped entry fails here before the per-block
    // comparison.
    EXPECT_EQ(stated_total, 13155);
    int number = 0;
    size_t total = 0;
    std::string incomplete;
    for (const CountryTable& t : country_tables())
        for (const CountryBlock& b : t.blocks) {
            // Guards the index into kStatedCounts when the tables hold more than 72 blocks.
            ASSERT_LT(number, 72);
            const int stated = kStatedCounts[number++];
            SCOPED_TRACE(b.hit_text);
            // Blocks must be numbered 1 to 72 in the order the tables hold them, since number is
            // their 1-based position.
            EXPECT_EQ(b.number, number);
            EXPECT_EQ(b.declared_entries, stated);
            EXPECT_LE(static_cast<int>(b.entries.size()), stated);
            total += b.entries.size();
            // A short list is collected, not asserted, so one failure names every incomplete block
            // along with its miss_text and counts.
            if (static_cast<int>(b.entries.size()) < stated)
                incomplete += " " + std::to_string(b.number) + " (" + std::string(b.miss_text) + ": " +
                              std::to_string(b.entries.size()) + " of " + std::to_string(stated) + ")";
        }
    EXPECT_EQ(number, 72);
    EXPECT_TRUE(incomplete.empty()) << "lists shorter than their counts:" << incomplete;
    EXPECT_EQ(total, 13155u);
}

struct Probe {
    const char* address;
    int32_t points;
    // Defaults to false, so only the probes that should purge say so.
    bool purge = false;
};

// Addresses of tables 8 to 10 through all fifteen tables with complete lists: an address that one
// of these blocks holds scores that block alone (or the one other block named with it), and the
// bases and ends of their networks score nothing.
TEST(CountryDataTest, AddressesOfTablesEightToTenScoreTheirBlocksAlone) {
    // clang-format off
    const Probe probes[] = {
        {"157.100.0.0", 0}, {"157.100.0.1", 820 + 300}, {"157.100.255.255", 820 + 300}, {"157.101.0.0", 0},
        {"84.201.63.255", 820 + 500 + 250},
        {"200.115.128.1", 1100}, {"190.144.0.1", 900}, {"213.138.31.255", 1095 + 830 + 500},
        {"118.140.0.1", 1950, true},
        {"87.48.0.0", 0}, {"87.48.0.1", 360}, {"87.63.255.255", 360}, {"87.64.0.0", 0},
        {"213.159.191.255", 360 + 350},
        {"121.128.0.1", 2750, true}, {"121.191.255.255", 2750, true},
        {"196.1.192.0", 0}, {"196.1.192.1", 1650}, {"196.1.191.255", 3000},
        {"196.202.128.0", 0}, {"196.202.128.1", 1650}, {"196.202.127.255", 1100},
        {"41.202.160.1", 1650}, {"200.85.160.1", 650}, {"58.86.0.1", 1700}, {"58.186.0.1", 1000},
        {"116.71.0.1", 1500},
        {"83.0.0.0", 0}, {"83.0.0.1", 920}, {"83.31.255.255", 920}, {"83.32.0.1", 1050 + 400},
        {"213.149.31.255", 2650 + 920, true}, {"83.142.15.255", 2650 + 920, true},
        {"83.176.0.0", 0}, {"83.176.0.1", 350}, {"83.191.255.255", 350}, {"83.192.0.0", 0},
        {"212.66.95.255", 480 + 350}, {"86.33.255.255", 800 + 120 + 350}, {"80.67.15.255", 820 + 500 + 350},
        {"62.84.63.255", 820 + 500 + 1000},
        {"222.124.0.1", 1000}, {"222.165.192.1", 1000}, {"222.229.80.1", 1000},
        {"203.116.0.1", 1570}, {"41.203.64.1", 3000}, {"217.117.15.255", 3000},
    };
    // clang-format on
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.address);
        test::TestMain t;
        t.m.us_or_aus = 1;
        country_checks(t.m, ip_to_number(p.address));
        EXPECT_EQ(t.m.message.spam_index, p.points);
        // purge_flag is compared both ways, so an unexpected purge fails the test just as a
        // missing one does.
        EXPECT_EQ(t.m.message.purge_flag, p.purge);
    }
}

}  // namespace
}  // namespace qf
