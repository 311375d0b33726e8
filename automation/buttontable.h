// The game's named lobby buttons, one position per layout, as fractions of the client area.
#pragma once

#include <QMap>
#include <QPointF>
#include <QString>

// Button name to (x, y): fractions of the client width and height from its top-left corner.
using ButtonTable = QMap<QString, QPointF>;

namespace buttons {

enum Layout
{
    Layout4x3,
    Layout16x10,
    Layout16x9,
};

// The ratios the layout choice compares against: these decimals, not 4/3 and 16/9.
constexpr double Ratio4x3 = 1.333;
constexpr double Ratio16x10 = 1.6;
constexpr double Ratio16x9 = 1.777;

ButtonTable table(Layout layout);

// The layout whose ratio lies nearest to width / height; on a tie the narrower one. A ratio that is
// not a number or is infinite (zero height) gives 16:9.
Layout nearestLayout(double width, double height);

} // namespace buttons
