#pragma once

#include <QBoxLayout>
#include <QList>
#include <QWidget>

namespace talvo {

// The children stacked top to bottom without margins or spacing.
inline QWidget* column(const QList<QWidget*>& children, QWidget* parent = nullptr)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* child : children)
        layout->addWidget(child);
    return box;
}

// The child centred in a row, with the given space above and below.
inline QWidget* centredRow(QWidget* child, int verticalMargin = 0)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, verticalMargin, 0, verticalMargin);
    layout->addStretch();
    layout->addWidget(child);
    layout->addStretch();
    return row;
}

} // namespace talvo
