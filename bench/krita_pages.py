"""Krita plug-in's own share of a run on a full 6600 x 10200 page, without Krita: the time and the
peak memory of turning the layer's pixel data into the plug-ins' page and the results back into
layers' pixel data (a Flats layer and one review layer), in pages.py.
Usage: /usr/bin/python3 bench/krita_pages.py"""
import os
import resource
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(root, "editors", "krita"), os.path.join(root, "python")]
import numpy as np  # noqa: E402
from flatting import pages  # noqa: E402

w, h = 6600, 10200
bgra = np.full((h, w, 4), 255, np.uint8)
bgra[::50, :, :3] = 0
data = bgra.tobytes()
del bgra
start_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
page = pages.layer_to_page(data, w, h, "RGBA", "U8")
to_page = time.perf_counter() - t
page_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t = time.perf_counter()
flats = pages.page_to_layer(page, "RGBA", "U8")
to_layer = time.perf_counter() - t
coverage = np.zeros((h, w), np.uint8)
t = time.perf_counter()
review = pages.page_to_layer((255, 0, 255), "RGBA", "U8", coverage, h, w)
review_layer = time.perf_counter() - t
print("page %.0f MB of pixel data: to the page %.2f s (peak +%.0f MB), Flats back %.2f s, a review layer %.2f s"
      % (w * h * 4 / 1e6, to_page, (page_rss - start_rss) / 1e3, to_layer, review_layer))
