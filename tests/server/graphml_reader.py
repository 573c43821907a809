"""Reads a GraphML file with networkx and prints what it found, one JSON
array per line, sorted: ["node", id, address, mac, internal, name, bytes] and
["edge", source, target, id, protocol, dstPort, packets, firstSeen,
lastSeen, bytes]. Attribute values
come back typed as the file declared them."""
import json
import sys

import networkx

graph = networkx.read_graphml(sys.argv[1], force_multigraph=True)
lines = []
for node, data in graph.nodes(data=True):
    lines.append(["node", node, data.get("address"), data.get("mac"), data.get("internal"),
                  data.get("name"), data.get("bytes")])
for source, target, key, data in graph.edges(keys=True, data=True):
    lines.append(["edge", source, target, key, data.get("protocol"), data.get("dstPort"),
                  data.get("packets"), data.get("firstSeen"), data.get("lastSeen"),
                  data.get("bytes")])
lines.sort(key=json.dumps)
print("directed" if graph.is_directed() else "undirected")
for line in lines:
    print(json.dumps(line))
