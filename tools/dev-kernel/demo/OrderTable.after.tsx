import { useMemo, useState } from "react";
import type { Order } from "../lib/types";
import { formatMoney, formatDate } from "../lib/format";

const LOW_STOCK_AT = 25;
const PAGE_SIZE = 50;

type Column = {
  key: keyof Order;
  label: string;
  width: number;
  align?: "left" | "right";
  render?: (order: Order) => string;
};

export const COLUMNS: Column[] = [
  {
    key: "orderId",
    label: "OrderId",
    width: 80,
  },
  {
    key: "customer",
    label: "Customer",
    width: 87,
  },
  {
    key: "sku",
    label: "Sku",
    width: 94,
  },
  {
    key: "quantity",
    label: "Quantity",
    width: 101,
  },
  {
    key: "unitPrice",
    label: "UnitPrice",
    width: 108,
    align: "right",
    render: (order) => formatMoney(order.unitPrice, order.currency),
  },
  {
    key: "discount",
    label: "Discount",
    width: 115,
  },
  {
    key: "currency",
    label: "Currency",
    width: 122,
  },
  {
    key: "warehouse",
    label: "Warehouse",
    width: 129,
  },
  {
    key: "carrier",
    label: "Carrier",
    width: 120,
  },
  {
    key: "tracking",
    label: "Tracking",
    width: 83,
  },
  {
    key: "trackingUrl",
    label: "Tracking link",
    width: 140,
  },
  {
    key: "placedAt",
    label: "PlacedAt",
    width: 90,
    render: (order) => (order.placedAt ? formatDate(order.placedAt) : "—"),
  },
  {
    key: "promisedAt",
    label: "PromisedAt",
    width: 97,
    render: (order) => (order.promisedAt ? formatDate(order.promisedAt) : "—"),
  },
  {
    key: "shippedAt",
    label: "ShippedAt",
    width: 104,
    render: (order) => (order.shippedAt ? formatDate(order.shippedAt) : "—"),
  },
  {
    key: "status",
    label: "Status",
    width: 111,
  },
  {
    key: "priority",
    label: "Priority",
    width: 118,
  },
  {
    key: "region",
    label: "Region",
    width: 125,
  },
  {
    key: "channel",
    label: "Channel",
    width: 132,
  },
  {
    key: "notes",
    label: "Notes",
    width: 139,
  },
  {
    key: "invoice",
    label: "Invoice",
    width: 86,
  },
  {
    key: "paidAt",
    label: "PaidAt",
    width: 93,
    render: (order) => (order.paidAt ? formatDate(order.paidAt) : "—"),
  },
  {
    key: "refund",
    label: "Refund",
    width: 100,
    align: "right",
    render: (order) => formatMoney(order.refund, order.currency),
  },
  {
    key: "returnBy",
    label: "ReturnBy",
    width: 107,
    render: (order) => (order.returnBy ? formatDate(order.returnBy) : "—"),
  },
  {
    key: "weightKg",
    label: "WeightKg",
    width: 114,
  },
  {
    key: "volumeL",
    label: "VolumeL",
    width: 121,
  },
  {
    key: "pallets",
    label: "Pallets",
    width: 128,
  },
  {
    key: "hazmat",
    label: "Hazmat",
    width: 135,
  },
  {
    key: "customs",
    label: "Customs",
    width: 82,
  },
  {
    key: "incoterm",
    label: "Incoterm",
    width: 89,
  },
  {
    key: "buyer",
    label: "Buyer",
    width: 96,
  },
  {
    key: "approver",
    label: "Approver",
    width: 103,
  },
];

type Props = {
  orders: Order[];
  onOpenOrder: (id: string) => void;
  stockById: Record<string, number>;
};

export function OrderTable({ orders, onOpenOrder, stockById }: Props) {
  const [page, setPage] = useState(0);
  const [sortKey, setSortKey] = useState<keyof Order>("placedAt");
  const sorted = useMemo(
    () => [...orders].sort((a, b) => String(b[sortKey]).localeCompare(String(a[sortKey]))),
    [orders, sortKey],
  );
  const visible = sorted.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);

  return (
    <table className="order-table">
      <thead>
        <tr>
          {COLUMNS.map((column) => (
            <th key={column.key} style={{ width: column.width }} onClick={() => setSortKey(column.key)}>
              {column.label}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {visible.map((order) => (
          <tr key={order.orderId} onClick={() => onOpenOrder(order.orderId)}>
            {COLUMNS.map((column) => (
              <td key={column.key} style={{ textAlign: column.align ?? "left" }}>
                {column.render ? column.render(order) : String(order[column.key] ?? "")}
              </td>
            ))}
            {(stockById[order.sku] ?? 0) < LOW_STOCK_AT && <td className="low">Low stock</td>}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function pageCount(orders: Order[]): number {
  return Math.max(1, Math.ceil(orders.length / PAGE_SIZE));
}
