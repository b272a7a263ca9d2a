# The project's own changes to Dynarmic's source package (sourced by
# scripts/build-dynarmic.sh and scripts/build-windows-deps.sh, which define
# say and die): every scripts/dynarmic-patches/*.patch, applied in name order
# to the unpacked source. See scripts/dynarmic-patches/README.md.

dynarmic_patch_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/dynarmic-patches

# The patch files, one a line, in the order they are applied.
dynarmic_patches() {
  find "$dynarmic_patch_dir" -maxdepth 1 -type f -name '*.patch' | LC_ALL=C sort
}

# What the cache key takes from the given patch files: names and contents
# (nothing for none, so an empty folder keys the plain source package).
dynarmic_patches_digest() {  # PATCH...
  local f
  for f in "$@"; do
    printf '== %s\n' "${f##*/}"
    cat "$f"
  done
}

# Applies the given patch files to the unpacked source in FOLDER, exactly
# (no fuzz), and stops the build at the first one that does not apply.
apply_dynarmic_patches() {  # FOLDER PATCH...
  local src=$1 f
  shift
  for f in "$@"; do
    say "applying ${f##*/}"
    patch -d "$src" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -s <"$f" >&2 \
      || die "the patch ${f##*/} does not apply to the dynarmic source package"
  done
}
