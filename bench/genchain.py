#!/usr/bin/env python3
"""genchain.py N [STEPS]: a model of N blocks on standard output for timing
how model reading and preparation grow with the model: a constant source,
then N - 1 mathmap blocks (the sine), each reading the one before it, the
blocks listed last first so that ordering them has work to do. STEPS (default
1) major steps; nothing logged.

  bench/genchain.py 100000 > /tmp/chain.toml
  time blocksim run /tmp/chain.toml
"""
import sys


def main():
    n = int(sys.argv[1])
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    out = sys.stdout
    out.write(f"stop_time = {(steps - 1) * 0.001!r}\nstep = 0.001\n\n")
    for i in range(n - 1, 0, -1):
        src = "c" if i == 1 else f"m{i - 1}"
        out.write(f'[[block]]\nname = "m{i}"\nplugin = "mathmap"\nparams = ["si"]\ninputs = ["{src}"]\n\n')
    out.write('[[block]]\nname = "c"\nsource = "constant"\nvalue = 0.5\n\n[output]\nsignals = []\n')


if __name__ == "__main__":
    main()
