/*
 * Registers one gallery entry that shows three level meters side by side at fixed levels. The
 * sample widget first builds each meter on its own subject and then adds a list of levels to it,
 * so the values arrive as updates to subjects already being watched.
 */
#include "gallery/gallery_registry.h"
#include "talvo_native_tools/talvo_audio_vu_meter.h"

#include <QHBoxLayout>

namespace {

// Three meters at rest, speaking and loud; the widget owns the level subjects they watch.
class MeterSample : public QWidget {
public:
    MeterSample()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(24);
        for (auto& subject : m_levels)
            layout->addWidget(new talvo::TalvoAudioVuMeter(subject));
        layout->addStretch();
        m_levels[0].add(std::vector<double>{0.0});
        m_levels[1].add(std::vector<double>{0.2, 0.35});
        m_levels[2].add(std::vector<double>{0.5, 0.8});
    }

private:
    talvo::DataSubject<talvo::TalvoAudioVuMeter::Levels> m_levels[3];
};

talvo::gallery::Registration meters({
    .name = QStringLiteral("audio_vu_meter"),
    .size = QSize(260, 96),
    .build = [](QWidget*) -> QWidget* { return new MeterSample; },
});

} // namespace
