"use strict";
// The link's shared numbers (opctoolkit/endpoint/link_protocol.json) against
// an independent source: node-opcua's table of the DataType node ids. Both
// sides of the link take their DataType ids from the file, so a wrong id
// there would go unnoticed by either.
//
// node link_protocol_check.js <endpoint folder>
const path = require("path");
const assert = require("assert");

const dir = process.argv[2];
const link = require(path.join(dir, "link_protocol.json"));
const { DataTypeIds } = require(path.join(dir, "node_modules", "node-opcua-constants"));

const problems = [];
for (const d of [...link.dataTypes, link.baseDataType]) {
    if (DataTypeIds[d.dataType] !== d.id) {
        problems.push(`${d.vt || "base"}: ${d.dataType} is ${DataTypeIds[d.dataType]} in node-opcua, not ${d.id}`);
    }
}
assert.deepStrictEqual(problems, []);
console.log(`link_protocol.json: ${link.dataTypes.length} DataTypes agree with node-opcua`);
