#include <QApplication>

#include "app/log_writer.h"
#include "app/main_window.h"
#include "platform/resolver.h"
#include "platform/services.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    qf::SystemClock clock;
    qf::QtEventPump pump;
    qf::SystemRandom random;
    qf::Services services{clock, pump, random};
    qf::Resolver resolver;
    qf::Main m(services);
    m.resolver = &resolver;
    qf::write_log(m, "Quillfen " + m.info.qf_version + " starting");
    return 0;
}
