#include "lumet/browser/window/base/DraggableRegion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace lumet {

namespace {

// Coordinates beyond any screen are no use and could overflow the region's arithmetic.
constexpr int coordinateLimit = 1 << 20;

constexpr int entryFields = 5;

std::optional<int> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < -coordinateLimit || number > coordinateLimit)
        return std::nullopt;
    return int(number);
}

// Every element whose computed app region is drag or no-drag, in document order, so that an area cut out of a
// larger one comes after it. Changes of the document, the window's size and scrolling are collected over a short
// while and reported once, only when the areas differ from the last report.
const char* const script = R"((function (report) {
  'use strict';
  let last = null;
  let pending = false;
  const collect = function () {
    pending = false;
    const regions = [];
    for (const element of document.querySelectorAll('*')) {
      const region = getComputedStyle(element).webkitAppRegion;
      if (region !== 'drag' && region !== 'no-drag')
        continue;
      const box = element.getBoundingClientRect();
      if (box.width <= 0 || box.height <= 0)
        continue;
      const left = Math.floor(box.left);
      const top = Math.floor(box.top);
      regions.push([left, top, Math.ceil(box.right) - left, Math.ceil(box.bottom) - top, region === 'drag' ? 1 : 0]);
    }
    const text = JSON.stringify(regions);
    if (text !== last) {
      last = text;
      report(text);
    }
  };
  const schedule = function () {
    if (!pending) {
      pending = true;
      setTimeout(collect, 50);
    }
  };
  new MutationObserver(schedule).observe(document, { attributes: true, childList: true, subtree: true });
  window.addEventListener('resize', schedule);
  window.addEventListener('scroll', schedule, true);
  window.addEventListener('load', schedule);
  document.addEventListener('DOMContentLoaded', schedule);
  schedule();
}))";

}

std::optional<DraggableRegions> DraggableRegion::fromReport(const QByteArray& report)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(report, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray entries = document.array();
    if (entries.size() > maximumCount)
        return std::nullopt;
    DraggableRegions regions;
    regions.reserve(size_t(entries.size()));
    for (const QJsonValue& entry : entries) {
        const QJsonArray fields = entry.toArray();
        if (!entry.isArray() || fields.size() != entryFields)
            return std::nullopt;
        int values[entryFields];
        for (int i = 0; i < entryFields; ++i) {
            const std::optional<int> value = integerOf(fields.at(i));
            if (!value)
                return std::nullopt;
            values[i] = *value;
        }
        if (values[2] < 0 || values[3] < 0 || (values[4] != 0 && values[4] != 1))
            return std::nullopt;
        regions.push_back({ QRect(values[0], values[1], values[2], values[3]), values[4] == 1 });
    }
    return regions;
}

QString DraggableRegion::reportScript()
{
    return QString::fromUtf8(script);
}

}
