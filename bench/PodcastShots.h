#pragma once

#include <QStringList>

class QQmlApplicationEngine;

namespace zelto::bench {

// Harness arguments that open the podcast screens for scripts/screenshots,
// over podcasts whose feeds, artwork and downloads a local server answers:
//   --podcasts empty|list|search|preview|settings
void showPodcastShots(QQmlApplicationEngine &engine, const QStringList &args);

} // namespace zelto::bench
