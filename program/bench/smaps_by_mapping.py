#!/usr/bin/env python3
# Where each process's memory goes, from the smaps the probes copy with
# ORVEL_PROBE_SMAPS=DIR: PSS by kind of mapping (MiB) and, of it, the
# private dirty pages. The shared libraries' PSS depends on how many other
# processes on the machine map them; the private dirty pages do not.
# Usage: smaps_by_mapping.py DIR [detail]   (detail lists the 15 largest)
import sys, os, re, collections
d = sys.argv[1]
detail = len(sys.argv) > 2
def classify(name, size_kb):
    if name == '[heap]': return 'heap (brk)'
    if name.startswith('[stack'): return 'stack'
    if name in ('[vdso]','[vvar]','[vsyscall]'): return 'vdso'
    if name.startswith('/memfd:') or name.startswith('/dev/shm') or 'SYSV' in name: return 'shm/memfd:' + name.split(' ')[0][:40]
    if name.startswith('/dev/dri'): return 'gpu'
    if name == '': return 'anon'
    if '.so' in name: return 'libs'
    if name.startswith('/usr/share/fonts') or name.startswith('/var/cache/fontconfig'): return 'fonts'
    return 'file:' + os.path.basename(name)
for f in sorted(os.listdir(d)):
    if not f.endswith('.smaps'): continue
    tot = collections.Counter(); priv = collections.Counter(); big = []
    name = None; cur = {}
    def flush():
        if name is None: return
        c = classify(name, cur.get('Size',0))
        tot[c] += cur.get('Pss',0); priv[c] += cur.get('Private_Dirty',0)
        big.append((cur.get('Pss',0), cur.get('Size',0), name, cur.get('Private_Dirty',0), cur.get('Rss',0), cur.get('range')))
    for line in open(os.path.join(d,f)):
        m = re.match(r'^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$', line)
        if m:
            flush(); name = m.group(4).strip(); cur = {'range': m.group(1)+'-'+m.group(2)+' '+m.group(3)}; continue
        k, _, v = line.partition(':')
        if v.strip().endswith('kB'): cur[k] = int(v.split()[0])
    flush()
    all_ = sum(tot.values())
    print(f"== {f}: PSS {all_/1024:.1f} MiB")
    for c, v in tot.most_common():
        if v/1024 >= 0.1: print(f"   {c:40s} {v/1024:8.1f}  (private dirty {priv[c]/1024:.1f})")
    if detail:
        for p, s, n, pd, r, rg in sorted(big, reverse=True)[:15]:
            print(f"      pss {p/1024:7.1f} size {s/1024:7.1f} rss {r/1024:7.1f} {rg} {n}")
