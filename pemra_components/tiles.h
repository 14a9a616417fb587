#pragma once

#include "pemra_components/controls.h"
#include "pemra_components/tappable.h"

#include <QWidget>

#include <functional>

namespace talvo {

struct TileOptions {
    QWidget* leading = nullptr;
    QString title;
    QString subtitle;
    QWidget* titleWidget = nullptr; // instead of the title text
    QWidget* subtitleWidget = nullptr; // instead of the subtitle text
    QWidget* trailing = nullptr;
    std::function<void()> onTap;
    bool showArrow = false;
    bool roundedTop = false;
    bool roundedBottom = false;
    double radius = 8;
    bool enabled = true;
};

// The chevron at the end of a tile, in the divider colour (half strength when disabled).
class TileArrowIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TileArrowIndicator(bool enabled = true, QWidget* parent = nullptr);
    bool isTileEnabled() const { return m_enabled; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_enabled;
};

// A row of a settings list: leading element, title and subtitle, trailing element and arrow.
class Tile : public SimpleTappable {
    Q_OBJECT
public:
    explicit Tile(TileOptions options, QWidget* parent = nullptr);
    const TileOptions& options() const { return m_options; }
    TileArrowIndicator* arrow() const { return m_arrow; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; }

    // A circle with an icon, the usual leading element.
    // A trailing text in the tile's trailing style.
    static QLabel* trailingText(const QString& text);
    static QWidget* leadingIcon(const QString& icon, const QColor& circle, const QColor& iconColor = Qt::white);

private:
    static QWidget* buildContent(TileOptions& options);
    TileOptions m_options;
    TileArrowIndicator* m_arrow;
    QLabel* m_titleLabel;
    QLabel* m_subtitleLabel;
};

enum class TileControlAffinity { leading, trailing, platform };

// A tile with a switch that shows `value`; a click anywhere asks to change it to the opposite.
class SwitchTile : public Tile {
    Q_OBJECT
public:
    SwitchTile(const QString& title, const QString& subtitle, bool value, std::function<void(bool)> onChanged,
        bool roundedBottom = false, TileControlAffinity affinity = TileControlAffinity::trailing,
        QWidget* parent = nullptr);
    AdaptiveSwitch* switchControl() const { return m_switch; }
    bool value() const { return m_value; }

private:
    bool m_value;
    AdaptiveSwitch* m_switch;
};

// A rounded box with a soft primary gradient (top left → bottom right) and a faint border.
class PemraGradientCard : public QWidget {
    Q_OBJECT
public:
    explicit PemraGradientCard(QWidget* child, QMargins padding = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A tile (radius 12, both ends rounded) with the content as its subtitle, on a gradient card.
class TileGradientCard : public PemraGradientCard {
    Q_OBJECT
public:
    TileGradientCard(QWidget* content, std::function<void()> onTap, QWidget* parent = nullptr);
    Tile* tile() const { return m_tile; }

private:
    Tile* m_tile;
};

// The material card: light or dark grey, radius 8, no shadow; holds tiles in a column.
class MaterialCard : public QWidget {
    Q_OBJECT
public:
    explicit MaterialCard(const QList<QWidget*>& children, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace talvo
