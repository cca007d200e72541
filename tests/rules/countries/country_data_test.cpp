// The networks of the first five country tables (China to Russia): per block its count, its
// prefix lengths, its first octets where they are fixed, its first, last and telling networks at
// their places, and which addresses it shares with other blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/countries/country_tables.h"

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

bool share(const NetworkEntry& a, const NetworkEntry& b) {
    return network_base(a) < network_end(b) && network_base(b) < network_end(a);
}

struct Shape {
    int number;
    std::map<int, int> prefixes;      // prefix length -> networks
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
    };
    return kShapes;
}
// clang-format on

TEST(CountryDataTest, EachBlockHasItsCountLengthsOctetsAndTellingNetworks) {
    for (const Shape& s : shapes()) {
        const CountryBlock& b = block(s.number);
        SCOPED_TRACE(b.hit_text);
        ASSERT_EQ(static_cast<int>(b.entries.size()), b.declared_entries);
        std::map<int, int> prefixes, octets;
        for (const NetworkEntry& e : b.entries) {
            ++prefixes[e.prefix];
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
            const auto it = std::find(list.begin(), list.end(), network);
            ASSERT_NE(it, list.end()) << network;
            if (place != 0) {
                EXPECT_EQ(it - list.begin() + 1, place) << network;
            }
        }
        // No block lists a network twice.
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());
    }
}

TEST(CountryDataTest, TheFirstThreeTablesSpreadTheirLengthsAsFixed) {
    std::map<int, int> spread;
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

// Within one block only argentina's last network lies inside another of its own; across blocks,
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
    for (int number = 1; number <= 18; ++number) {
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
        EXPECT_EQ(inside, number == 11 ? argentina : Pairs{});
    }
}

}  // namespace
}  // namespace qf
