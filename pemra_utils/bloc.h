#pragma once

#include "pemra_utils/error.h"
#include "pemra_utils/type_name.h"

#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <typeindex>
#include <vector>

namespace talvo {

// Marks a class as a state component that the UI tree can provide. Components are never
// disposed by the framework.
class BlocBase {
public:
    virtual ~BlocBase() = default;
};

// Pairs a component type with one instance; the type is the key under which screens find it.
class BlocDefiner {
public:
    template <typename T>
    static BlocDefiner of(T* bloc)
    {
        static_assert(std::is_base_of_v<BlocBase, T>);
        return BlocDefiner(std::type_index(typeid(T)), typeName<T>(), bloc);
    }

    std::type_index type() const { return m_type; }
    const QString& name() const { return m_name; }
    BlocBase* bloc() const { return m_bloc; }

private:
    BlocDefiner(std::type_index type, QString name, BlocBase* bloc)
        : m_type(type)
        , m_name(std::move(name))
        , m_bloc(bloc)
    {
    }
    std::type_index m_type;
    QString m_name;
    BlocBase* m_bloc;
};

// A node of the UI tree that carries one component under its exact type.
class BlocProviderNode : public QWidget {
public:
    BlocProviderNode(const BlocDefiner& definer, QWidget* child, QWidget* parent = nullptr);

    std::type_index type() const { return m_type; }
    BlocBase* bloc() const { return m_bloc; }
    QWidget* child() const { return m_child; }

    // Nearest provider of exactly `type` from `context` upwards (context itself included), or null.
    static BlocBase* find(const QWidget* context, std::type_index type);

private:
    std::type_index m_type;
    BlocBase* m_bloc;
    QPointer<QWidget> m_child;
};

class ProviderNotFound : public Error {
public:
    using Error::Error;
};

template <typename T>
class BlocProvider {
public:
    static BlocProviderNode* create(T* bloc, QWidget* child, QWidget* parent = nullptr)
    {
        return new BlocProviderNode(BlocDefiner::of<T>(bloc), child, parent);
    }

    static T& of(const QWidget* context)
    {
        if (auto* found = BlocProviderNode::find(context, std::type_index(typeid(T))))
            return *static_cast<T*>(found);
        const QString t = typeName<T>();
        throw ProviderNotFound(QStringLiteral("A BlocProvider ancestor with Type ") + t
            + QStringLiteral(" should be given in the widget tree.\nIf this is not true this propably means that BlocProvider.of<")
            + t + QStringLiteral(">(context)\nwas called while no BlocProvider with Type of ") + t
            + QStringLiteral(" was created in an \nancestor widget."));
    }
};

// Nests one provider per definer; the first definer is the outermost, `child` sits in the innermost.
class MultiBlocProvider {
public:
    static QWidget* create(const std::vector<BlocDefiner>& definers, QWidget* child, QWidget* parent = nullptr);
};

// Every component class offers T::of(context) through this mixin.
template <typename Derived>
class ProvidedBloc : public BlocBase {
public:
    static Derived& of(const QWidget* context) { return BlocProvider<Derived>::of(context); }
};

} // namespace talvo
