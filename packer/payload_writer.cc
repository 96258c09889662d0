#include "packer/payload_writer.h"

#include <stdio.h>

#include "packer/payload_hash.h"
#include "packer/pe_checksum.h"

bool payload_write(pack_job *job, const void *data, size_t n) {
  if (fwrite(data, 1, n, job->out) != n) return false;
  // The payload's sums take a.exe's checksum along.
  if (job->hash)
    payload_hash_update(job->hash, data, n);
  else if (job->payload_sum)
    pe_sum_add(job->payload_sum, data, n);
  return true;
}
