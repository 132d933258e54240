#pragma once

#include "library/Library.h"
#include "metadata/MetadataServiceTest.h"
#include "support/TempAppData.h"

#include <QDir>

#include <memory>

namespace zelto::test {

// A controller over a library in a temporary folder, with the online
// services pointed at the loopback server.
template<typename Controller>
class ControllerLibraryTest : public MetadataServiceTest
{
protected:
    void SetUp() override
    {
        MetadataServiceTest::SetUp();
        QDir().mkpath(root());
        m_library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
        controller.setLibrary(m_library.get());
    }

    Library &library() { return *m_library; }
    QString root() const { return m_appData.path(QStringLiteral("Music")); }

    TempAppData m_appData;
    std::unique_ptr<Library> m_library;
    Controller controller;
};

} // namespace zelto::test
