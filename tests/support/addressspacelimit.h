#pragma once

// Memory that runs out, in the test's own process: for as long as the object lives, the process
// may take little more address space than it holds already, so that the next allocation of an
// image's size fails as it would on a machine without the memory.

#include <QFile>
#include <QtGlobal>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class AddressSpaceLimit
{
public:
    // Called before the test makes its first image: every block of an image's size is then
    // mapped on its own and given back when freed, rather than kept in the heap, where a later
    // image would find room within the limit.
    static void mapLargeBlocks() { mallopt(M_MMAP_THRESHOLD, 1 << 17); }

    explicit AddressSpaceLimit(qint64 spareBytes)
    {
        getrlimit(RLIMIT_AS, &m_before);
        rlimit lowered = m_before;
        lowered.rlim_cur = rlim_t(heldBytes() + spareBytes);
        setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_before); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    // The address space the process holds now: the first field of /proc/self/statm, in pages.
    static qint64 heldBytes()
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
    }

    rlimit m_before{};
};

} // namespace testsupport
