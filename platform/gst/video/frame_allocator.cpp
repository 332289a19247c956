/*
 * Gives large video frames anonymous mappings of their own through a custom GstAllocator. A probe
 * on the sink's pad adds the allocator to allocation queries; Alloc then chooses between a mapping
 * and the default allocator by size. Shares point into their parent's mapping and hold a reference
 * to the parent, so munmap runs when the owning memory is freed. The allocator is one process-wide
 * object, and callers of FrameAllocator release the reference they get.
 */
#include "frame_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

namespace wp {
namespace {

// GstMemory has to stay the first member: the functions below cast between the two pointer types.
struct FrameMemory {
  GstMemory memory;
  guint8* data;    // where the memory's bytes start (offset 0)
  void* mapping;   // the mapping this memory owns; null for a share of another
  gsize mapped;
};

struct FrameAllocatorObject {
  GstAllocator parent;
};
struct FrameAllocatorClass {
  GstAllocatorClass parent_class;
};

GType FrameAllocatorType();

GstMemory* Alloc(GstAllocator* allocator, gsize size, GstAllocationParams* params) {
  const gsize maxsize = size + params->prefix + params->padding;
  // Memory made this way belongs to the default allocator and does not come back to Free or Map
  // below. A 1080p I420 frame has 3110400 bytes, past the limit of 262144, and is mapped.
  if (maxsize < kMappedFrameBytes) return gst_allocator_alloc(nullptr, size, params);
  // A mapping starts on a page; an alignment past that takes room to move.
  const gsize page = static_cast<gsize>(sysconf(_SC_PAGESIZE));
  // The alignment is a mask, one less than the boundary. With 4096-byte pages, 4095 needs no
  // slack; 8191 adds 8191 bytes, and a mapping at 0x1000 gets its data at 0x2000.
  const gsize slack = params->align >= page ? params->align : 0;
  const gsize mapped = maxsize + slack;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto* mem = g_new0(FrameMemory, 1);
  const auto start = reinterpret_cast<guintptr>(mapping);
  mem->data = reinterpret_cast<guint8*>((start + params->align) & ~static_cast<guintptr>(params->align));
  if (slack == 0) mem->data = static_cast<guint8*>(mapping);
  mem->mapping = mapping;
  mem->mapped = mapped;
  // Fresh mappings are zeroed: the zero flags hold as they are.
  gst_memory_init(GST_MEMORY_CAST(mem), params->flags, allocator, nullptr, maxsize, params->align,
                  params->prefix, size);
  return GST_MEMORY_CAST(mem);
}

void Free(GstAllocator*, GstMemory* memory) {
  auto* mem = reinterpret_cast<FrameMemory*>(memory);
  // Unmaps the whole mapping, slack included, from its real start, which may lie before data.
  if (mem->mapping) munmap(mem->mapping, mem->mapped);
  g_free(mem);
}

// GStreamer adds the memory's offset to this pointer itself, so it must be the start of the data
// and not the offset position.
gpointer Map(GstMemory* memory, gsize, GstMapFlags) {
  return reinterpret_cast<FrameMemory*>(memory)->data;
}

void Unmap(GstMemory*) {}

GstMemory* Share(GstMemory* memory, gssize offset, gssize size) {
  auto* from = reinterpret_cast<FrameMemory*>(memory);
  // A share of a share hangs off the memory that owns the mapping, so parents are one level deep.
  GstMemory* parent = memory->parent ? memory->parent : memory;
  // -1 asks for all that is left after the offset: of 1000 bytes with offset 200, 800.
  if (size == -1) size = static_cast<gssize>(memory->size) - offset;
  auto* mem = g_new0(FrameMemory, 1);
  mem->data = from->data;
  gst_memory_init(GST_MEMORY_CAST(mem),
                  static_cast<GstMemoryFlags>(GST_MINI_OBJECT_FLAGS(parent) |
                                              GST_MINI_OBJECT_FLAG_LOCK_READONLY),
                  memory->allocator, parent, memory->maxsize, memory->align,
                  memory->offset + offset, static_cast<gsize>(size));
  return GST_MEMORY_CAST(mem);
}

// Parent and shares have the same data pointer, so two pieces adjoin when the first one's end is
// the second one's start: offset 0 with size 100, then offset 100. The offset handed back counts
// from that common start.
gboolean IsSpan(GstMemory* first, GstMemory* second, gsize* offset) {
  auto* a = reinterpret_cast<FrameMemory*>(first);
  auto* b = reinterpret_cast<FrameMemory*>(second);
  if (a->data + first->offset + first->size != b->data + second->offset) return FALSE;
  if (offset) *offset = first->offset;
  return TRUE;
}

void ClassInit(gpointer klass, gpointer) {
  GST_ALLOCATOR_CLASS(klass)->alloc = Alloc;
  GST_ALLOCATOR_CLASS(klass)->free = Free;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  auto* allocator = GST_ALLOCATOR(instance);
  allocator->mem_type = "WindowplayFrame";
  allocator->mem_map = Map;
  allocator->mem_unmap = Unmap;
  allocator->mem_share = Share;
  allocator->mem_is_span = IsSpan;
}

GType FrameAllocatorType() {
  static GType type = g_type_register_static_simple(
      GST_TYPE_ALLOCATOR, "WindowplayFrameAllocator", sizeof(FrameAllocatorClass), ClassInit,
      sizeof(FrameAllocatorObject), InstanceInit, static_cast<GTypeFlags>(0));
  return type;
}

GstPadProbeReturn OnQuery(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
    GstAllocator* allocator = FrameAllocator();
    // The query takes its own reference to the allocator, so the one from FrameAllocator is
    // released right after.
    gst_query_add_allocation_param(query, allocator, nullptr);
    gst_object_unref(allocator);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

GstAllocator* FrameAllocator() {
  // One for the process, never freed: frames may outlive every pipeline.
  static GstAllocator* allocator = [] {
    auto* made = GST_ALLOCATOR(g_object_new(FrameAllocatorType(), nullptr));
    // A new GstObject has a floating reference; sinking it makes it the static pointer's own,
    // which is why the object outlives its callers.
    gst_object_ref_sink(made);
    return made;
  }();
  return GST_ALLOCATOR(gst_object_ref(allocator));
}

void OfferFrameAllocator(GstPad* sinkPad) {
  gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, OnQuery, nullptr, nullptr);
}

}  // namespace wp
