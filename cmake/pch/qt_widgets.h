// Precompiled once per library: the Qt, QCoro and standard headers nearly every file of the
// widget libraries includes. Only stable system headers belong here.
#pragma once

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
