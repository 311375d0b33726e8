#include "buttontable.h"

#include <cmath>

namespace buttons {

namespace {

struct Row
{
    const char* name;
    QPointF at4x3;
    QPointF at16x10;
    QPointF at16x9;
};

// clang-format off
const Row rows[] = {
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

} // namespace

ButtonTable table(Layout layout)
{
    ButtonTable result;
    for (const Row& row : rows) {
        const QPointF& at = layout == Layout4x3 ? row.at4x3 : layout == Layout16x10 ? row.at16x10 : row.at16x9;
        result.insert(QString::fromLatin1(row.name), at);
    }
    return result;
}

Layout nearestLayout(double width, double height)
{
    const double ratio = width / height;
    double best = 999.9;
    Layout choice = Layout16x9;
    const struct
    {
        Layout layout;
        double ratio;
    } candidates[] = {{Layout4x3, Ratio4x3}, {Layout16x10, Ratio16x10}, {Layout16x9, Ratio16x9}};
    // Strictly smaller, narrowest first: a tie takes the narrower layout; NaN and infinity never win.
    for (const auto& c : candidates) {
        const double distance = std::fabs(ratio - c.ratio);
        if (distance < best) {
            best = distance;
            choice = c.layout;
        }
    }
    return choice;
}

} // namespace buttons
