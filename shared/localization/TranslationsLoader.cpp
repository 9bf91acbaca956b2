/*
 * Loads the Qt and client message catalogues for the default QLocale, installs them in the
 * application and adjusts the layout direction. installTranslators may be called again after the
 * default QLocale changes; it replaces the earlier translators. setUpCatalogue handles one
 * catalogue at a time and logs its failure, so one that fails does not stop the other. A
 * QCoreApplication has to exist before the loader is built, because the constructor asks it for
 * the program's folder.
 */
#include "shared/localization/TranslationsLoader.h"

#include "shared/exceptions/InternalError.h"
#include "shared/localization/TranslatorException.h"
#include "shared/utils/IOExceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

const QString TranslationsLoader::qtCatalogue = QStringLiteral("qt");
const QString TranslationsLoader::clientCatalogue = QStringLiteral("client");
const QString TranslationsLoader::translationsFolder = QStringLiteral("translations");

namespace {

const QString catalogueCodeFormat = QStringLiteral("ll_CC");

// The Spanish of the Americas reads the catalogues of Spain.
QString catalogueCode(const Locale& locale)
{
    static const QStringList sharingSpain
        = { QStringLiteral("es_AR"), QStringLiteral("es_CO"), QStringLiteral("es_MX"), QStringLiteral("es_PE") };
    // An invalid locale gives a null code, and the catalogue's file name then ends in the
    // underscore.
    const QString code = locale.format(catalogueCodeFormat);
    return sharingSpain.contains(code) ? QStringLiteral("es_ES") : code;
}

}

TranslationsLoader::TranslationsLoader(QObject* parent)
    : QObject(parent)
    , m_translationsDirectory(QCoreApplication::applicationDirPath() + QDir::separator() + translationsFolder)
    , m_qtTranslationsDirectory(QLibraryInfo::location(QLibraryInfo::TranslationsPath))
{
}

TranslationsLoader::~TranslationsLoader()
{
    if (QCoreApplication::closingDown())
        return;
    // The translators are children of this object and are deleted by QObject afterwards; here they
    // only have to leave the application.
    for (QTranslator* translator : qAsConst(m_translators))
        QCoreApplication::removeTranslator(translator);
}

void TranslationsLoader::installTranslators()
{
    const QLocale defaultLocale;
    const Locale locale = Locale::fromQLocale(defaultLocale);
    LOG_DEBUG("default QLocale: %1", defaultLocale.bcp47Name());

    // The new translators go in before the old ones come out, so there is no gap between them when
    // loading succeeds. If a new catalogue fails to load, the old one is removed all the same.
    const QList<QTranslator*> previous = m_translators;
    m_translators.clear();

    setUpCatalogue(qtCatalogue, locale, QStringLiteral("Could not set up Qt translations"), Logging::Warn);
    // Installed after Qt's, so that it is searched first.
    setUpCatalogue(clientCatalogue, locale, QStringLiteral("Could not set up client translations"), Logging::Error);

    for (QTranslator* translator : previous) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    if (!m_layoutDirection.get || !m_layoutDirection.set)
        return;
    // Right to left for languages such as Arabic and Hebrew; set is called only when the direction
    // differs from the current one.
    const Qt::LayoutDirection direction = defaultLocale.textDirection();
    if (direction != m_layoutDirection.get()) {
        m_layoutDirection.set(direction);
        LOG_INFO("Changed layout direction: %1", int(direction));
    }
}

void TranslationsLoader::setUpCatalogue(
    const QString& name, const Locale& locale, const QString& failureMessage, int failureLevel)
{
    auto* translator = new QTranslator(this);
    try {
        loadTranslation(*translator, name, locale);
        installTranslator(*translator);
        // Reached only when loading and installing both succeeded, so the list holds installed
        // translators only, and the catch block can delete the translator without leaving a
        // dangling entry.
        m_translators.append(translator);
    } catch (const Exception& cause) {
        delete translator;
        Exceptions::Translator error(failureMessage, this, ZK_SITE);
        error.setNestedException(cause);
        LOG_AT(failureLevel, "%1", error.toString());
    }
}

void TranslationsLoader::loadTranslation(QTranslator& translator, const QString& name, const Locale& locale) const
{
    const QString fileName = name + QLatin1Char('_') + catalogueCode(locale);
    const QString filePath = m_translationsDirectory + QDir::separator() + fileName;
    translator.setObjectName(QStringLiteral("Translator_") + fileName);

    // QTranslator::load adds .qm itself and, when the full name is not found, retries with the
    // name cut at its underscores: for qt_de_DE it also tries qt_de.
    bool loaded = translator.load(fileName, m_translationsDirectory);
    // Qt's own catalogues come with Qt, in its translations folder, unless the program ships its own.
    if (!loaded && name == qtCatalogue && !m_qtTranslationsDirectory.isEmpty())
        loaded = translator.load(fileName, m_qtTranslationsDirectory);
    if (!loaded)
        throw Exceptions::IO::File::Read(QStringLiteral("Failed to load translation file."), this, ZK_SITE, filePath);
    // A file can load and still hold no messages; it is then reported as a failure, like a missing
    // one, instead of being installed without effect.
    if (translator.isEmpty())
        throw Exceptions::IO::File(
            QStringLiteral("Loaded translation file appears to be empty."), this, ZK_SITE, filePath);
    LOG_INFO("Loaded translation from file: %1", fileName);
}

void TranslationsLoader::installTranslator(QTranslator& translator)
{
    if (!QCoreApplication::installTranslator(&translator))
        throw Exceptions::InternalError(QStringLiteral("Error installing translator."), this, ZK_SITE);
    LOG_TRACE("Installed translator %1", QStringLiteral("0x%1").arg(quintptr(&translator), 8, 16, QLatin1Char('0')));
}

#include "moc_TranslationsLoader.cpp"
