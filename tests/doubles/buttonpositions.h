// Where the game draws its lobby buttons, written down for the tests and the game double apart from
// the product's own table, so that a wrong number there cannot agree with itself. Qt-free: the game
// double uses it too.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace expected {

// The three layouts the game draws, in the order the layout choice tries them.
enum Layout
{
    Layout4x3 = 0,
    Layout16x10 = 1,
    Layout16x9 = 2,
};

inline const char* layoutName(Layout layout)
{
    return layout == Layout4x3 ? "4:3" : layout == Layout16x10 ? "16:10" : "16:9";
}

struct Position
{
    double x; // a fraction of the client width from its left edge
    double y; // a fraction of the client height from its top edge
};

struct Button
{
    const char* name;
    Position at4x3;
    Position at16x10;
    Position at16x9;

    const Position& at(Layout layout) const
    {
        return layout == Layout4x3 ? at4x3 : layout == Layout16x10 ? at16x10 : at16x9;
    }
};

// clang-format off
//                          4:3 (x, y)        16:10 (x, y)      16:9 (x, y)
constexpr Button buttons[] = {
    {"PlayDota",          {0.8422, 0.9521}, {0.8729, 0.9556}, {0.8856, 0.9544}},
    {"FindMatch",         {0.8422, 0.9521}, {0.8729, 0.9556}, {0.8856, 0.9544}},
    {"ClosePlay",         {0.982, 0.525},   {0.9847, 0.5267}, {0.9862, 0.5256}},
    {"NormalTab",         {0.9031, 0.8698}, {0.9319, 0.8711}, {0.9375, 0.87}},
    {"NormalAllPick",     {0.7719, 0.6458}, {0.8083, 0.6489}, {0.8306, 0.6489}},
    {"RankedTab",         {0.8742, 0.549},  {0.8861, 0.55},   {0.905, 0.5511}},
    {"RankedAllPick",     {0.7625, 0.726},  {0.8111, 0.7222}, {0.8306, 0.7211}},
    {"StopQueue",         {0.9461, 0.9552}, {0.9542, 0.9567}, {0.9594, 0.9567}},
    {"AcceptMatch",       {0.5, 0.4875},    {0.5, 0.4888},    {0.5, 0.4852}},
    {"DeclineMatch",      {0.6281, 0.4875}, {0.6023, 0.4888}, {0.5944, 0.487}},
    {"AcceptParty",       {0.4064, 0.6324}, {0.4219, 0.63},   {0.4312, 0.6289}},
    {"DeclineParty",      {0.5929, 0.6343}, {0.5758, 0.6313}, {0.5637, 0.6302}},
    {"AcceptPartyLower",  {0.4064, 0.6719}, {0.4219, 0.6711}, {0.4312, 0.6681}},
    {"DeclinePartyLower", {0.5929, 0.6719}, {0.5758, 0.6711}, {0.5637, 0.6681}},
    {"DismissParty",      {0.5007, 0.6276}, {0.5008, 0.6313}, {0.5007, 0.6276}},
    {"DismissPartyLower", {0.5007, 0.6698}, {0.5008, 0.6689}, {0.5007, 0.6667}},
    {"ChatBox",           {0.5, 0.9661},    {0.5, 0.9663},    {0.5, 0.9674}},
    {"WaitingChatBox",    {0.208, 0.9609},  {0.2141, 0.9588}, {0.1945, 0.9611}},
    {"ClearHeroText",     {0.9824, 0.0182}, {0.9859, 0.0188}, {0.9854, 0.0182}},
    {"SelectHeroText",    {0.8965, 0.0169}, {0.9102, 0.015},  {0.9136, 0.0182}},
    {"LockHero",          {0.5, 0.7227},    {0.5, 0.7237},    {0.5, 0.724}},
    {"RepickHero",        {0.6836, 0.7214}, {0.6539, 0.72},   {0.6362, 0.7201}},
    {"RandomHero",        {0.082, 0.724},   {0.1344, 0.7225}, {0.1435, 0.7214}},
};
// clang-format on

constexpr std::size_t buttonCount = sizeof buttons / sizeof buttons[0];

inline const Button* button(const char* name)
{
    for (const Button& b : buttons)
        if (std::strcmp(b.name, name) == 0)
            return &b;
    return nullptr;
}

// The layout the game window's shape calls for: the nearest of the ratios 1.333, 1.6 and 1.777,
// the narrower one on a tie, 16:9 for a shape without a ratio (zero height).
inline Layout nearestLayout(double width, double height)
{
    const double ratio = width / height;
    const double ratios[3] = {1.333, 1.6, 1.777};
    double best = 999.9;
    Layout choice = Layout16x9;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(ratio - ratios[i]) < best) {
            best = std::fabs(ratio - ratios[i]);
            choice = static_cast<Layout>(i);
        }
    return choice;
}

} // namespace expected
