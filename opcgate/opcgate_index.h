/* opcgate, internal to Marlin: the tag table by position. Not part of the
   adaptor's public interface (opcgate.h); the program's own publishing pass
   uses it to find each tag once and then update and read it without a name
   look-up. Same conventions as opcgate.h: C linkage, status codes, nothing
   throws.

   A slot names one entry of the table as the table stands: it is found by
   name and holds while tags are added; a Clear makes every slot found before
   it stale. A stale slot, or one that names no entry, is refused with 6 and
   nothing is read or stored. TagTableLayout tells when the set of names has
   changed, so that a holder of slots knows to find them again.

   Client writes: the host may check each one before the table takes it
   (SetClientWriteCheck), and takes what clients wrote once per write
   (TakeClientWriteAt) rather than by comparing the tag's value with its own. */
#ifndef MARLIN_OPCGATE_INDEX_H
#define MARLIN_OPCGATE_INDEX_H

#include <stdint.h>

#include "opcgate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The position of a tag in the table. */
typedef struct TagSlot {
    uint64_t layout; /* TagTableLayout when the slot was found */
    int32_t index;   /* the entry; -1 for a name not in the table */
    uint32_t reserved;
} TagSlot;

/* The result of the index entry points for a slot that names no entry of the
   table as it is now: the table was cleared since the slot was found, or the
   index is out of range. */
#define OPCGATE_STALE_SLOT 6

/* A client write refused by the host's check: the instrument behind the tag
   does not answer. The client is told BadNoCommunication. */
#define OPCGATE_NO_COMMUNICATION 7

/* What clients may do with a tag: read it, write it (bits of AddTagAccess's
   access). */
#define OPCGATE_ACCESS_READ 1u
#define OPCGATE_ACCESS_WRITE 2u

/* AddTag with the tag's access (OPCGATE_ACCESS_* bits): clients are shown it
   and a write to a tag without OPCGATE_ACCESS_WRITE is refused (BadNotWritable)
   before the host's check is asked. AddTag is AddTagAccess with read and
   write. Its results are AddTag's, and 5 for an access without
   OPCGATE_ACCESS_READ or with bits beyond these. */
OPCGATE_API int32_t AddTagAccess(const OLECHAR *name, uint32_t type, uint32_t access);

/* Changes whenever the set of names changes: every tag added, every Clear.
   Never 0. */
OPCGATE_API uint64_t TagTableLayout(void);
/* 0 and the tag's slot in *slot; 1 no such tag (or no name): *slot is
   {TagTableLayout(), -1}. 5 slot is null. */
OPCGATE_API int32_t FindTag(const OLECHAR *name, TagSlot *slot);
/* UpdateTag by slot, with its results: 0 stored; 2 the record's type is not
   the tag's, nothing stored; 4 the stored value does not compare equal to
   itself (stored all the same); 5 unforeseen failure or no record; 6 stale
   slot, nothing stored. */
OPCGATE_API int32_t UpdateTagAt(TagSlot slot, const TagRecord *record);
/* GetTagValue by slot: 0 and the tag's value in *value (which must be
   initialised; it is cleared first); 1 value is null; 6 stale slot. In both
   failures *value is untouched. */
OPCGATE_API int32_t GetTagValueAt(TagSlot slot, VARIANT *value);

/* The host's check of a client's write to the tag at entry index (a slot's
   index), asked before the table takes the value: 0 takes it;
   OPCGATE_NO_COMMUNICATION refuses it, and nothing is stored or left for
   TakeClientWriteAt (any other answer refuses it as a failure). Called on the
   service's I/O thread, with none of the table's locks held. */
typedef int32_t (*ClientWriteCheck)(void *arg, int32_t index);
/* Installs check with its arg (null: every write is taken). When it returns,
   no call of the check it replaced is still running. 0. */
OPCGATE_API int32_t SetClientWriteCheck(ClientWriteCheck check, void *arg);
/* The client write of the tag that the host has not taken yet: 0 and the
   value written (the latest, when clients wrote more than once since) in
   *value, which must be initialised (it is cleared first); the write is then
   taken, and the next call answers 1 until a client writes again, even the
   same value. 1 no write waiting, or value is null; 6 stale slot. In the
   failures *value is untouched. A Clear drops every write waiting. */
OPCGATE_API int32_t TakeClientWriteAt(TagSlot slot, VARIANT *value);

#ifdef __cplusplus
}
#endif

#endif
