"""Where a documentation package installed its HTML tree, for the benchmarks
that mirror a real site."""
import glob
import os


def find_doc_tree(patterns):
    """The real path of the first directory matching one of the glob
    patterns (tried in order, matches of one pattern in sorted order) that
    holds an index.html; None when there is none."""
    for pattern in patterns:
        for path in sorted(glob.glob(pattern)):
            if os.path.isfile(os.path.join(path, "index.html")):
                return os.path.realpath(path)
    return None
