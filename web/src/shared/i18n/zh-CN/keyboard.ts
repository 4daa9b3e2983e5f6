// The keyboard and Fn capture client's status messages (the rail's status line).
export default {
  'Fn capture ready': 'Fn 快捷键已就绪',
  'Raw Fn listener unavailable': '原始 Fn 监听不可用',
  'Fn listener connected': 'Fn 监听已连接',
  'Keyboard access required': '需要键盘权限',
  'Keyboard listener restored': '键盘监听已恢复',
  'Accessibility and Input Monitoring access required': '需要辅助功能和输入监控权限',
  'Accessibility access required': '需要辅助功能权限',
  'Restart Quendle to finish Input Monitoring access': '请重新启动 Quendle 以完成输入监控授权',
  'Input Monitoring access required': '需要输入监控权限',
  'Keyboard listener unavailable': '键盘监听不可用',
  'Fn key not found': '未找到 Fn 键',
  'Connecting Fn capture': '正在连接 Fn 快捷键',
  'Keyboard access unavailable': '键盘权限不可用',
} satisfies Record<string, string>;
