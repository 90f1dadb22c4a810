"""Agreement of voice activity decisions with clean-signal labels, printed
beside the WebRTC voice detector (libwebrtc-audio-processing, used as a black
box through its C entry points) on the same noisy samples and frames.

usage: vad_quality.py RATE FRAME MODE noisy.raw labels.txt ours.txt
"""
import ctypes
import sys

import numpy as np


def webrtc_decisions(samples, rate, frame, mode):
    lib = ctypes.CDLL("libwebrtc_audio_processing.so.1")
    lib.WebRtcVad_Create.restype = ctypes.c_void_p
    lib.WebRtcVad_Init.argtypes = [ctypes.c_void_p]
    lib.WebRtcVad_set_mode.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.WebRtcVad_Process.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
    lib.WebRtcVad_Free.argtypes = [ctypes.c_void_p]
    inst = lib.WebRtcVad_Create()
    lib.WebRtcVad_Init(inst)
    lib.WebRtcVad_set_mode(inst, mode)
    n = len(samples) // frame
    out = []
    for i in range(n):
        block = np.ascontiguousarray(samples[i * frame:(i + 1) * frame])
        out.append(lib.WebRtcVad_Process(inst, rate, block.ctypes.data, frame))
    lib.WebRtcVad_Free(inst)
    return np.array(out)


def main():
    rate, frame, mode = (int(a) for a in sys.argv[1:4])
    samples = np.fromfile(sys.argv[4], dtype=np.int16)
    labels = np.loadtxt(sys.argv[5]) > 0.5
    ours = np.loadtxt(sys.argv[6]) == 1
    theirs = webrtc_decisions(samples, rate, frame, min(mode, 3)) == 1
    n = min(len(labels), len(ours), len(theirs))
    labels, ours, theirs = labels[:n], ours[:n], theirs[:n]
    print("%d Hz, %d frames: ours %.1f %%, webrtc %.1f %% agree with the clean labels; "
          "ours and webrtc agree on %.1f %%" % (rate, n, 100 * np.mean(ours == labels),
                                               100 * np.mean(theirs == labels), 100 * np.mean(ours == theirs)))


if __name__ == "__main__":
    main()
