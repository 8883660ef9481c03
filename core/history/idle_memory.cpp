#include "core/history/idle_memory.h"

#include <cstdint>
#include <cstring>

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Search
{
    const char *library;
    std::uintptr_t pageSize;
};

int pageOutReadOnlySegments(dl_phdr_info *info, std::size_t, void *data)
{
    const auto *search = static_cast<const Search *>(data);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, search->library) == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        // Code and constants only: a written page would have to go to swap.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
            continue;
        const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(search->pageSize - 1);
        const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        // Advice only: a kernel without MADV_PAGEOUT refuses it, and the
        // pages stay where they are.
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_PAGEOUT);
    }
    return 1;
}

} // namespace

void releaseIdleMemory(const char *library)
{
    ::malloc_trim(0);
    Search search{library, std::uintptr_t(::sysconf(_SC_PAGESIZE))};
    ::dl_iterate_phdr(pageOutReadOnlySegments, &search);
}
