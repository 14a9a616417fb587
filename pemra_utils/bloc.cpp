/*
 * Makes components available to a widget subtree by wrapping it in nodes that carry one component
 * each; a lookup climbs the parent widgets to the nearest node of the exact type.
 */
#include "pemra_utils/bloc.h"

namespace talvo {

BlocProviderNode::BlocProviderNode(const BlocDefiner& definer, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_type(definer.type())
    , m_bloc(definer.bloc())
    , m_child(child)
{
    setObjectName(QStringLiteral("BlocProvider<%1>").arg(definer.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

BlocBase* BlocProviderNode::find(const QWidget* context, std::type_index type)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* node = dynamic_cast<const BlocProviderNode*>(w); node && node->m_type == type)
            return node->m_bloc;
    }
    return nullptr;
}

QWidget* MultiBlocProvider::create(const std::vector<BlocDefiner>& definers, QWidget* child, QWidget* parent)
{
    QWidget* current = child;
    // Built from the inside out: for definers A and B, B wraps the child and A wraps B. An empty
    // list returns the child itself.
    for (auto it = definers.rbegin(); it != definers.rend(); ++it)
        current = new BlocProviderNode(*it, current);
    if (parent && current)
        current->setParent(parent);
    return current;
}

} // namespace talvo
