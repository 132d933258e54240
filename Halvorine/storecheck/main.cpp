// halvorine-store-check <store> <file>: decodes one store file the way a
// start reads it and keeps nothing. Exits 0 when it decodes, 1 (saying why)
// when it does not, 2 on wrong arguments. The application runs it with
// bounded memory and time when starts kept stopping while reading the file.
#include "library/Library.h"
#include "stores/StoreCodec.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto store = argc == 3 ? zelto::Library::storeNamed(QString::fromLocal8Bit(argv[1])) : std::nullopt;
    if (!store) {
        std::fputs("usage: halvorine-store-check library.json|playlists.json|smartplaylists.json|"
                   "device_profiles.json|podcasts.json <file>\n",
                   stderr);
        return 2;
    }
    try {
        zelto::Library::decodeStoreFile(*store, QString::fromLocal8Bit(argv[2]));
    } catch (const zelto::StoreCodecError &e) {
        std::fprintf(stderr, "%s %s\n", qPrintable(e.message()), qPrintable(e.detail()));
        return 1;
    } catch (const std::bad_alloc &) {
        std::fputs("out of memory\n", stderr);
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::puts("decodes");
    return 0;
}
